// Windows matches a pattern in two steps, and so do we. First the pattern is translated:
//   "?"                       becomes DOS_QM:   one character other than ".", or nothing where
//                                               the name has a "." or ends;
//   "." before "?" or "*"     becomes DOS_DOT:  a ".", or nothing at the end of the name;
//   "*" before "."            becomes DOS_STAR: any run of characters short of the name's last
//                                               ".", so "*." is a name without an extension;
//   any other "*"             is any run of characters, dots included;
//   everything else           is itself (case-folded), "[" and "]" too;
// then its trailing dots and spaces are dropped ("*.jpg." is "*.jpg"). The name matches when the
// translated pattern can take the whole of it. The automaton keeps the set of pattern positions
// reached so far, one bit each, and steps it once a character: linear in the name, whatever runs
// of "*" and "?" the pattern holds.
#include "runtime/files/folders/dos_expression.h"

#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <utility>

namespace runtime {
namespace {

// The masks every pattern has, before those of its literal characters.
enum FixedMask : int {
    kStars,             // "*": stays on any character
    kDosStars,          // DOS_STAR: stays on any character but the name's last "."
    kDosQms,            // DOS_QM: moves on one character other than "."
    kDosDots,           // DOS_DOT: moves on a "."
    kSkippedBeforeAny,  // positions passed over without a character, whatever comes next
    kSkippedBeforeDot,  // and those passed over where the next character is a "."
    kSkippedAtEnd,      // and at the end of the name
    kNoLiteral,         // a character the pattern does not hold
    kAsciiLiterals,     // 128 masks, one an ASCII character
    kMaskCount = kAsciiLiterals + 128,
};

constexpr int kWordBits = 64;

// One character: a whole code point, so "?" never splits a surrogate pair; a lone surrogate
// stands for itself.
char32_t characterAt(QStringView text, qsizetype& at)
{
    const char16_t c = text[at].unicode();
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        const char32_t whole = QChar::surrogateToUcs4(c, text[at + 1].unicode());
        at += 2;
        return whole;
    }
    ++at;
    return c;
}

void setBit(std::uint64_t* words, int bit)
{
    words[bit / kWordBits] |= std::uint64_t{1} << (bit % kWordBits);
}

bool testBit(const std::uint64_t* words, int bit)
{
    return ((words[bit / kWordBits] >> (bit % kWordBits)) & 1) != 0;
}

// Every position in `reached` that may be passed over without a character leads on to the next:
// the runs of such positions are filled, each from its first reached position to one past its
// end, by one carrying addition.
template <int FixedWords>
void passOver(std::uint64_t* reached, const std::uint64_t* skippable, int words)
{
    unsigned carry = 0;
    for (int w = 0; w < (FixedWords > 0 ? FixedWords : words); ++w) {
        const std::uint64_t moving = reached[w] & skippable[w];
        const std::uint64_t sum = moving + skippable[w];
        const std::uint64_t withCarry = sum + carry;
        carry = (sum < moving || withCarry < sum) ? 1 : 0;
        reached[w] |= withCarry ^ skippable[w];
    }
}

}  // namespace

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
    literals_ = static_cast<int>(std::count_if(tokens_.begin(), tokens_.end(), isLiteral));
    const auto head = std::find_if_not(tokens_.begin(), tokens_.end(), isLiteral);
    const auto tail = std::find_if_not(tokens_.rbegin(), tokens_.rend(), isLiteral).base();
    for (auto token = tokens_.begin(); token != head; ++token) {
        literalHead_.append(QString::fromUcs4(&token->literal, 1));
    }
    for (auto token = std::max(tail, head); token != tokens_.end(); ++token) {
        literalTail_.append(QString::fromUcs4(&token->literal, 1));
    }
    const Kind first = tokens_.front().kind;
    endsInStar_ = tokens_.back().kind == Kind::Star;
    // "*" and "*.*" are the patterns that let every name through.
    matchesEverything_ = (tokens_.size() == 1 && first == Kind::Star) ||
                         (tokens_.size() == 3 && first == Kind::DosStar &&
                          tokens_[1].kind == Kind::DosDot && tokens_[2].kind == Kind::Star);
    buildMasks();
}

void DosExpression::buildMasks()
{
    const int positions = static_cast<int>(tokens_.size()) + 1;  // the last one accepts
    words_ = (positions + kWordBits - 1) / kWordBits;
    for (const Token& token : tokens_) {
        if (token.kind == Kind::Literal && token.literal >= 128) {
            otherLiterals_.push_back(token.literal);
        }
    }
    std::sort(otherLiterals_.begin(), otherLiterals_.end());
    otherLiterals_.erase(std::unique(otherLiterals_.begin(), otherLiterals_.end()),
                         otherLiterals_.end());
    masks_.assign(static_cast<std::size_t>(kMaskCount + otherLiterals_.size()) * words_, 0);
    const auto at = [this](int index) {
        return masks_.data() + index * words_;
    };
    for (int bit = 0; bit < static_cast<int>(tokens_.size()); ++bit) {
        const Token& token = tokens_[bit];
        switch (token.kind) {
            case Kind::Literal:
                setBit(at(literalMaskIndex(token.literal)), bit);
                break;
            case Kind::Star:
            case Kind::DosStar:
                setBit(at(token.kind == Kind::Star ? kStars : kDosStars), bit);
                setBit(at(kSkippedBeforeAny), bit);
                setBit(at(kSkippedBeforeDot), bit);
                setBit(at(kSkippedAtEnd), bit);
                break;
            case Kind::DosQm:
                setBit(at(kDosQms), bit);
                setBit(at(kSkippedBeforeDot), bit);
                setBit(at(kSkippedAtEnd), bit);
                break;
            case Kind::DosDot:
                setBit(at(kDosDots), bit);
                setBit(at(kSkippedAtEnd), bit);
                break;
        }
    }
}

int DosExpression::literalMaskIndex(char32_t c) const
{
    if (c < 128) {
        return kAsciiLiterals + static_cast<int>(c);
    }
    const auto found = std::lower_bound(otherLiterals_.begin(), otherLiterals_.end(), c);
    if (found == otherLiterals_.end() || *found != c) {
        return kNoLiteral;
    }
    return kMaskCount + static_cast<int>(found - otherLiterals_.begin());
}

std::optional<QStringView> DosExpression::literalAfterStar() const
{
    const Kind first = tokens_.front().kind;
    if ((first != Kind::Star && first != Kind::DosStar) ||
        literals_ + 1 != static_cast<int>(tokens_.size()) || literals_ == 0) {
        return std::nullopt;
    }
    return QStringView(literalTail_);
}

bool DosExpression::matches(QStringView foldedName) const
{
    if (matchesEverything_) {
        return true;
    }
    // Most names fail on what a match must begin, end or hold at least; the automaton is left
    // for the few that do not.
    if (literals_ > foldedName.size() || !foldedName.startsWith(literalHead_) ||
        !foldedName.endsWith(literalTail_)) {
        return false;
    }
    return words_ == 1 ? run<1>(foldedName) : run<0>(foldedName);
}

// FixedWords: the words of a set of positions where known when compiled (one for any pattern of
// up to 63 tokens), or 0 for as many as words_.
template <int FixedWords>
bool DosExpression::run(QStringView foldedName) const
{
    const int words = FixedWords > 0 ? FixedWords : words_;
    const int accepting = static_cast<int>(tokens_.size());
    const int finalStar = endsInStar_ ? accepting - 1 : -1;
    const qsizetype lastDot = foldedName.lastIndexOf(u'.');
    QVarLengthArray<std::uint64_t, 4> reached(words, 0);
    reached[0] = 1;
    for (qsizetype at = 0; at < foldedName.size();) {
        const bool lastOne = at == lastDot;
        const char32_t c = characterAt(foldedName, at);
        const bool dot = c == U'.';
        passOver<FixedWords>(reached.data(), mask(dot ? kSkippedBeforeDot : kSkippedBeforeAny),
                             words);
        if (finalStar >= 0 && testBit(reached.data(), finalStar)) {
            return true;  // a final "*" takes whatever is left
        }
        const std::uint64_t* literal = mask(literalMaskIndex(c));
        const std::uint64_t* moving = mask(dot ? kDosDots : kDosQms);
        const std::uint64_t* stars = mask(kStars);
        const std::uint64_t* dosStars = mask(kDosStars);
        std::uint64_t movedOut = 0;  // the bit moved from one word into the next
        std::uint64_t any = 0;
        for (int w = 0; w < words; ++w) {
            const std::uint64_t moves = reached[w] & (literal[w] | moving[w]);
            const std::uint64_t stays = reached[w] & (stars[w] | (lastOne ? 0 : dosStars[w]));
            reached[w] = (moves << 1) | movedOut | stays;
            movedOut = moves >> (kWordBits - 1);
            any |= reached[w];
        }
        if (any == 0) {
            return false;
        }
    }
    passOver<FixedWords>(reached.data(), mask(kSkippedAtEnd), words);
    return testBit(reached.data(), accepting);
}

}  // namespace runtime
