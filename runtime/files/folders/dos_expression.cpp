// Windows matches a pattern in two steps, and so do we. First the pattern is translated:
//   "?"                       becomes DOS_QM:   one character other than ".", or nothing where
//                                               the name has a "." or ends;
//   "." before "?" or "*"     becomes DOS_DOT:  a ".", or nothing at the end of the name;
//   "*" before "."            becomes DOS_STAR: any run of characters short of the name's last
//                                               ".", so "*." is a name without an extension;
//   any other "*"             is any run of characters, dots included;
//   everything else           is itself (case-folded), "[" and "]" too;
// then its trailing dots and spaces are dropped ("*.jpg." is "*.jpg"). The name matches when the
// translated pattern can take the whole of it (pattern_automaton.h).
#include "runtime/files/folders/dos_expression.h"

#include "runtime/files/folders/name_characters.h"

#include <algorithm>
#include <utility>

namespace runtime {

std::optional<DosExpression> DosExpression::compile(QStringView folded)
{
    std::vector<char32_t> characters;
    for (qsizetype at = 0; at < folded.size();) {
        characters.push_back(characterAt(folded, at));
    }
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        const char32_t next = i + 1 < characters.size() ? characters[i + 1] : U'\0';
        Kind kind = Kind::Literal;
        if (c == U'?') {
            kind = Kind::DosQm;
        } else if (c == U'*') {
            kind = next == U'.' ? Kind::DosStar : Kind::Star;
        } else if (c == U'.' && (next == U'?' || next == U'*')) {
            kind = Kind::DosDot;
        }
        // A run of stars is one star: "*" where any of them is one, DOS_STAR where all are.
        const bool afterStar = !tokens.empty() && (tokens.back().kind == Kind::Star ||
                                                   tokens.back().kind == Kind::DosStar);
        if (afterStar && (kind == Kind::Star || kind == Kind::DosStar)) {
            if (kind == Kind::Star) {
                tokens.back().kind = Kind::Star;
            }
            continue;
        }
        tokens.push_back({kind, kind == Kind::Literal ? c : U'\0'});
    }
    while (!tokens.empty() && tokens.back().kind == Kind::Literal &&
           (tokens.back().literal == U'.' || tokens.back().literal == U' ')) {
        tokens.pop_back();
    }
    if (tokens.empty()) {
        return std::nullopt;
    }
    return DosExpression(std::move(tokens));
}

DosExpression::DosExpression(std::vector<Token> tokens) : tokens_(std::move(tokens))
{
    const auto isLiteral = [](const Token& token) {
        return token.kind == Kind::Literal;
    };
    for (const Token& token : tokens_) {
        literalUnits_ += isLiteral(token) ? (QChar::requiresSurrogates(token.literal) ? 2 : 1) : 0;
    }
    const auto head = std::find_if_not(tokens_.begin(), tokens_.end(), isLiteral);
    const auto tail = std::find_if_not(tokens_.rbegin(), tokens_.rend(), isLiteral).base();
    for (auto token = tokens_.begin(); token != head; ++token) {
        literalHead_.append(QString::fromUcs4(&token->literal, 1));
    }
    for (auto token = std::max(tail, head); token != tokens_.end(); ++token) {
        literalTail_.append(QString::fromUcs4(&token->literal, 1));
    }
    const Kind first = tokens_.front().kind;
    starThenLiteral_ = (first == Kind::Star || first == Kind::DosStar) && tokens_.size() > 1 &&
                       tail == tokens_.begin() + 1;
    // "*" and "*.*" are the patterns that let every name through.
    matchesEverything_ = (tokens_.size() == 1 && first == Kind::Star) ||
                         (tokens_.size() == 3 && first == Kind::DosStar &&
                          tokens_[1].kind == Kind::DosDot && tokens_[2].kind == Kind::Star);
}

std::optional<QStringView> DosExpression::literalAfterStar() const
{
    if (!starThenLiteral_) {
        return std::nullopt;
    }
    return QStringView(literalTail_);
}

bool DosExpression::mayMatch(QStringView name) const
{
    if (literalUnits_ > name.size()) {
        return false;
    }
    // Only a certain mismatch rules the name out; one that cannot be told here is left to the
    // automaton.
    return foldsTo(name.first(literalHead_.size()), literalHead_) != false &&
           foldsTo(name.last(literalTail_.size()), literalTail_) != false;
}

}  // namespace runtime
