// One alternative of the file list's pattern, matched as Windows' own file search matches it,
// by an automaton whose states are the pattern's positions, one bit each.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace runtime {

class DosExpression {
public:
    // `folded`: one alternative, case-folded. Nothing when no pattern is left of it once its
    // trailing dots and spaces are dropped.
    static std::optional<DosExpression> compile(QStringView folded);

    // `foldedName`: the name, case-folded as the pattern was.
    bool matches(QStringView foldedName) const;

    bool matchesEverything() const { return matchesEverything_; }
    // The literal after a leading "*" where nothing else follows, as in every ready pattern
    // ("*.txt"): then only the end of a name needs comparing, and none of it folding.
    std::optional<QStringView> literalAfterStar() const;

private:
    enum class Kind : std::uint8_t { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        char32_t literal;
    };

    explicit DosExpression(std::vector<Token> tokens);
    void buildMasks();
    template <int FixedWords>
    bool run(QStringView foldedName) const;
    int literalMaskIndex(char32_t c) const;
    const std::uint64_t* mask(int index) const { return masks_.data() + index * words_; }

    std::vector<Token> tokens_;
    QString literalTail_;  // the literal tokens that end the pattern, which end every match
    QString literalHead_;  // and those that begin it
    int literals_ = 0;     // every match has at least this many characters
    int words_ = 1;        // 64-bit words a set of positions takes: one bit a token, one to accept
    bool matchesEverything_ = false;
    bool endsInStar_ = false;
    std::vector<char32_t> otherLiterals_;  // the pattern's non-ASCII characters, sorted
    std::vector<std::uint64_t> masks_;     // kMaskCount fixed masks, then one a literal character
};

}  // namespace runtime
