// One alternative of the file list's pattern, translated as Windows translates a pattern before
// its file search matches it.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace runtime {

class DosExpression {
public:
    enum class Kind : std::uint8_t { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        char32_t literal;  // for a Literal, case-folded
    };

    // `folded`: one alternative, case-folded. Nothing when no pattern is left of it once its
    // trailing dots and spaces are dropped.
    static std::optional<DosExpression> compile(QStringView folded);

    const std::vector<Token>& tokens() const { return tokens_; }
    bool matchesEverything() const { return matchesEverything_; }
    // The literal after a leading "*" where nothing else follows, as in every ready pattern
    // ("*.txt"): then only the end of a name needs comparing, and none of it folding.
    std::optional<QStringView> literalAfterStar() const;
    // Whether the name has what every match begins and ends with, and is long enough.
    bool mayMatch(QStringView name) const;

private:
    explicit DosExpression(std::vector<Token> tokens);

    std::vector<Token> tokens_;
    QString literalHead_;   // the literal tokens that begin the pattern, and so every match
    QString literalTail_;   // and those that end it
    int literalUnits_ = 0;  // the literals' length, which every match has at least
    bool starThenLiteral_ = false;
    bool matchesEverything_ = false;
};

}  // namespace runtime
