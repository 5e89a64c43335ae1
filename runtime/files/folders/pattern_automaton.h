// The alternatives of a pattern as one automaton: its states are the positions of every
// alternative's tokens, one bit each, and a set of them steps once a character of the name.
#pragma once

#include "runtime/files/folders/dos_expression.h"

#include <cstdint>
#include <vector>

namespace runtime {

class PatternAutomaton {
public:
    // What a character is to the automaton: one the pattern does not hold, a dot, the name's
    // last dot, or one of the pattern's literal characters (kFirstLiteral on).
    enum CharacterClass : int { kOther, kDot, kLastDot, kFirstLiteral };

    explicit PatternAutomaton(const std::vector<DosExpression>& alternatives);

    int words() const { return words_; }  // 64-bit words a set of positions takes
    int classes() const { return classes_; }
    // kDot for every dot: the caller knows which is the last. An ASCII character may be given
    // unfolded.
    int classOf(char32_t c) const;
    const std::uint16_t* asciiClasses() const { return asciiClasses_.data(); }  // 128 of them

    void addStart(int alternative, std::uint64_t* reached) const;
    // The positions reached once one more character, of this class, is taken.
    void step(std::uint64_t* reached, int characterClass) const;
    // Whether the name is matched if it ends here.
    bool acceptsAtEnd(const std::uint64_t* reached) const;
    // Whether an alternative's final "*" is reached, which takes whatever is left of the name.
    bool acceptsWhateverFollows(const std::uint64_t* reached) const;

private:
    const std::uint64_t* mask(int index) const { return masks_.data() + index * words_; }
    std::uint64_t* mask(int index) { return masks_.data() + index * words_; }
    void addLiteral(char32_t c);
    int literalMaskOf(int characterClass) const;

    int words_ = 1;
    int classes_ = kFirstLiteral;
    std::vector<int> starts_;                  // each alternative's first position
    std::vector<std::uint16_t> asciiClasses_;  // the class of each ASCII character
    std::vector<char32_t> otherLiterals_;      // the pattern's other characters, sorted
    std::vector<std::uint16_t> otherClasses_;  // and their classes
    std::vector<std::uint64_t> masks_;         // the fixed masks, then one a literal class
};

}  // namespace runtime
