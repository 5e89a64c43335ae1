// Matches names against one pattern, remembering the automaton's steps it has taken: the sets
// of positions met so far and where each character, or each pair of ASCII characters, leads
// from them, as a lazily built deterministic automaton. One a thread; the pattern must outlive
// it.
#pragma once

#include "runtime/files/folders/wildcard_pattern.h"

#include <QByteArray>
#include <QHash>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace runtime {

class PatternAutomaton;

class PatternMatcher {
public:
    // Enough for any folder's names on a few patterns; past it the table starts again, so that a
    // pattern made to have endless sets of positions still costs no more memory than this.
    static constexpr std::size_t kTableBytes = 8 << 20;

    explicit PatternMatcher(const WildcardPattern& pattern, std::size_t tableBytes = kTableBytes);

    bool matches(QStringView name);

private:
    // Where a step leads: a state, by where its steps begin in steps_ (so that a step costs no
    // multiplication), or a name decided whatever follows, where no position is reached (it
    // fails) or an alternative's final "*" is (it matches).
    enum Target : int { kNotTaken = -1, kFails = -2, kMatches = -3 };

    bool runs(QStringView name);
    int targetOf(const std::uint64_t* reached);
    std::size_t indexOf(int state) const { return static_cast<std::size_t>(state / stepsEach_); }
    const std::uint64_t* reachedOf(int state) const
    {
        return reached_.data() + indexOf(state) * words_;
    }
    // The steps not taken before, of one character and of two.
    int take(int state, int characterClass);
    int takePair(int state, int first, int second);
    void forgetStates();

    const WildcardPattern& pattern_;
    const PatternAutomaton* automaton_;
    int words_ = 0;
    int classes_ = 0;
    int pairs_ = 0;      // classes_ squared, or none where the pattern holds too many characters
    int stepsEach_ = 0;  // the steps a state has: its pairs, then its single characters
    std::size_t tableBytes_;
    std::vector<std::uint64_t> reached_;     // words_ a state
    std::vector<int> steps_;                 // stepsEach_ a state: where each leads
    std::vector<signed char> acceptsAtEnd_;  // a state; -1 until asked
    unsigned forgotten_ = 0;                 // how often the states were forgotten
    QHash<QByteArray, int> stateIds_;
    std::vector<std::uint64_t> start_;      // the positions a name starts from
    std::vector<std::uint64_t> lastStart_;  // and those of the name before, in startTarget_
    int startTarget_ = kNotTaken;
};

}  // namespace runtime
