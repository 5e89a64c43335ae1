// A position is reached when the tokens before it can take the name so far. Taking a character,
// a literal or DOS_QM or DOS_DOT moves on one position, "*" and DOS_STAR stay; before it, the
// positions that may take nothing are passed over: "*" and DOS_STAR always, DOS_QM before a dot,
// and at the end of the name DOS_DOT too. That is linear in the name, whatever runs of "*" and
// "?" the pattern holds.
#include "runtime/files/folders/pattern_automaton.h"

#include <algorithm>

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
    kAccepting,         // one past each alternative's last token
    kFinalStars,        // each alternative's last token where that is "*"
    kNoLiteral,         // the literals of a character the pattern does not hold: none
    kDotLiterals,       // the literal dots
    kFixedMasks,
};

constexpr int kWordBits = 64;
using Kind = DosExpression::Kind;

void setBit(std::uint64_t* words, int bit)
{
    words[bit / kWordBits] |= std::uint64_t{1} << (bit % kWordBits);
}

bool anyOf(const std::uint64_t* words, const std::uint64_t* mask, int count)
{
    for (int w = 0; w < count; ++w) {
        if ((words[w] & mask[w]) != 0) {
            return true;
        }
    }
    return false;
}

// Every reached position that may be passed over leads on to the next: each run of such
// positions is filled from its first reached one to one past its end, by one carrying addition.
void passOver(std::uint64_t* reached, const std::uint64_t* skippable, int words)
{
    unsigned carry = 0;
    for (int w = 0; w < words; ++w) {
        const std::uint64_t moving = reached[w] & skippable[w];
        const std::uint64_t sum = moving + skippable[w];
        const std::uint64_t withCarry = sum + carry;
        carry = (sum < moving || withCarry < sum) ? 1 : 0;
        reached[w] |= withCarry ^ skippable[w];
    }
}

}  // namespace

PatternAutomaton::PatternAutomaton(const std::vector<DosExpression>& alternatives)
    : asciiClasses_(128, kOther)
{
    asciiClasses_[u'.'] = kDot;
    int positions = 0;
    for (const DosExpression& alternative : alternatives) {
        starts_.push_back(positions);
        positions += static_cast<int>(alternative.tokens().size()) + 1;  // the last one accepts
        for (const DosExpression::Token& token : alternative.tokens()) {
            if (token.kind == Kind::Literal) {
                addLiteral(token.literal);
            }
        }
    }
    words_ = std::max(1, (positions + kWordBits - 1) / kWordBits);
    masks_.assign(static_cast<std::size_t>(kFixedMasks + classes_ - kFirstLiteral) * words_, 0);
    for (std::size_t a = 0; a < alternatives.size(); ++a) {
        const std::vector<DosExpression::Token>& tokens = alternatives[a].tokens();
        const int start = starts_[a];
        for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
            const int bit = start + i;
            switch (tokens[i].kind) {
                case Kind::Literal:
                    setBit(mask(literalMaskOf(classOf(tokens[i].literal))), bit);
                    break;
                case Kind::Star:
                case Kind::DosStar:
                    setBit(mask(tokens[i].kind == Kind::Star ? kStars : kDosStars), bit);
                    setBit(mask(kSkippedBeforeAny), bit);
                    setBit(mask(kSkippedBeforeDot), bit);
                    setBit(mask(kSkippedAtEnd), bit);
                    break;
                case Kind::DosQm:
                    setBit(mask(kDosQms), bit);
                    setBit(mask(kSkippedBeforeDot), bit);
                    setBit(mask(kSkippedAtEnd), bit);
                    break;
                case Kind::DosDot:
                    setBit(mask(kDosDots), bit);
                    setBit(mask(kSkippedAtEnd), bit);
                    break;
            }
        }
        setBit(mask(kAccepting), start + static_cast<int>(tokens.size()));
        if (tokens.back().kind == Kind::Star) {
            setBit(mask(kFinalStars), start + static_cast<int>(tokens.size()) - 1);
        }
    }
}

void PatternAutomaton::addLiteral(char32_t c)
{
    if (c < 128) {
        if (asciiClasses_[c] == kOther) {  // a dot's classes are fixed
            asciiClasses_[c] = static_cast<std::uint16_t>(classes_++);
            // A literal is folded; a name's capital letter, unfolded, has the same class.
            if (c >= U'a' && c <= U'z') {
                asciiClasses_[c - (U'a' - U'A')] = asciiClasses_[c];
            }
        }
        return;
    }
    const auto at = std::lower_bound(otherLiterals_.begin(), otherLiterals_.end(), c);
    if (at == otherLiterals_.end() || *at != c) {
        otherClasses_.insert(otherClasses_.begin() + (at - otherLiterals_.begin()),
                             static_cast<std::uint16_t>(classes_++));
        otherLiterals_.insert(at, c);
    }
}

int PatternAutomaton::classOf(char32_t c) const
{
    if (c < 128) {
        return asciiClasses_[c];
    }
    const auto at = std::lower_bound(otherLiterals_.begin(), otherLiterals_.end(), c);
    if (at == otherLiterals_.end() || *at != c) {
        return kOther;
    }
    return otherClasses_[static_cast<std::size_t>(at - otherLiterals_.begin())];
}

int PatternAutomaton::literalMaskOf(int characterClass) const
{
    switch (characterClass) {
        case kOther:
            return kNoLiteral;
        case kDot:
        case kLastDot:
            return kDotLiterals;
        default:
            return kFixedMasks + characterClass - kFirstLiteral;
    }
}

void PatternAutomaton::addStart(int alternative, std::uint64_t* reached) const
{
    setBit(reached, starts_[static_cast<std::size_t>(alternative)]);
}

void PatternAutomaton::step(std::uint64_t* reached, int characterClass) const
{
    const bool dot = characterClass == kDot || characterClass == kLastDot;
    passOver(reached, mask(dot ? kSkippedBeforeDot : kSkippedBeforeAny), words_);
    const std::uint64_t* literals = mask(literalMaskOf(characterClass));
    const std::uint64_t* moving = mask(dot ? kDosDots : kDosQms);
    const std::uint64_t* stars = mask(kStars);
    const std::uint64_t* dosStars = mask(kDosStars);
    const bool lastDot = characterClass == kLastDot;
    std::uint64_t movedOut = 0;  // the bit moved from one word into the next
    for (int w = 0; w < words_; ++w) {
        const std::uint64_t moves = reached[w] & (literals[w] | moving[w]);
        const std::uint64_t stays = reached[w] & (stars[w] | (lastDot ? 0 : dosStars[w]));
        reached[w] = (moves << 1) | movedOut | stays;
        movedOut = moves >> (kWordBits - 1);
    }
}

bool PatternAutomaton::acceptsAtEnd(const std::uint64_t* reached) const
{
    std::vector<std::uint64_t> atEnd(reached, reached + words_);
    passOver(atEnd.data(), mask(kSkippedAtEnd), words_);
    return anyOf(atEnd.data(), mask(kAccepting), words_);
}

bool PatternAutomaton::acceptsWhateverFollows(const std::uint64_t* reached) const
{
    return anyOf(reached, mask(kFinalStars), words_);
}

}  // namespace runtime
