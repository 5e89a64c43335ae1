// Natural order compares sort keys: runs of digits by value, every other character folded to its
// base letter ("É" to "e", "Ё" to "е") and case-folded. Names with equal keys fall back to their
// plain code units, so the order is total.
#include "runtime/files/folders/natural_order.h"

#include <QChar>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace runtime {
namespace {

constexpr char16_t kShortI = u'й';
constexpr char16_t kBreve = u'\u0306';

// A digit run in a key: this unit, then the run's length after its leading zeros in two units,
// then those digits. Against a unit that is no digit (no other character maps to one) it
// compares as the run's own first digit would: only digits lie between '0' and '9'.
constexpr char16_t kNumberMark = u'0';

// Marked as dropped in the table: no name holds a NUL.
constexpr char16_t kDropped = 0;

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// The combining accents of the Latin, Greek and Cyrillic letters: the marks a reader looks
// through. The marks of other scripts (Devanagari's vowel signs, the kana's voicing) stay, as
// they make other letters.
bool isAccent(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

// The letter a character is written on, if it is that letter with accents, or the character.
char32_t baseLetter(char32_t c)
{
    while (QChar::decompositionTag(c) == QChar::Canonical) {
        const QString parts = QChar::decomposition(c);
        if (parts.isEmpty() || parts.front().isSurrogate() ||
            !std::all_of(parts.begin() + 1, parts.end(),
                         [](QChar part) { return isAccent(part.unicode()); })) {
            break;
        }
        c = parts.front().unicode();
    }
    return c;
}

// The key unit of a code unit, or kDropped. "й" is a letter of its own in Russian, after "и",
// and keeps its breve; "ё" is sorted with "е", as in Russian dictionaries.
char16_t keyUnitOf(char16_t c)
{
    if (QChar::isSurrogate(c)) {
        return c;  // a character beyond the first plane compares by its code units
    }
    if (isAccent(c)) {
        return kDropped;
    }
    if (c == kShortI || QChar::toCaseFolded(char32_t{c}) == kShortI) {
        return kShortI;
    }
    char32_t unit = c;
    for (char32_t folded = QChar::toCaseFolded(baseLetter(unit)); folded != unit;
         folded = QChar::toCaseFolded(baseLetter(unit))) {
        unit = folded;
    }
    return unit <= 0xFFFF ? static_cast<char16_t>(unit) : c;
}

// Folding a character is some table look-ups and, for a letter with accents, its decomposition:
// too slow for the millions of characters a large folder sorts. It is worked out once for all.
const std::array<char16_t, 0x10000>& keyUnitTable()
{
    static const auto table = [] {
        auto units = std::make_unique<std::array<char16_t, 0x10000>>();
        for (std::uint32_t c = 0; c < units->size(); ++c) {
            (*units)[c] = keyUnitOf(static_cast<char16_t>(c));
        }
        return units;
    }();
    return *table;
}

// Gives the name's sort key unit by unit: keys compare code unit by code unit as natural order
// compares the names, apart from its last resort of comparing the names themselves.
template <typename Put>
void putKey(QStringView name, Put put)
{
    const std::array<char16_t, 0x10000>& units = keyUnitTable();
    for (qsizetype i = 0; i < name.size();) {
        const char16_t c = name[i].unicode();
        ++i;
        if (!isDigit(c)) {
            const char16_t unit = units[c];
            // "й" written as "и" and a breve is still "й".
            if (unit == u'и' && i < name.size() && name[i] == kBreve) {
                put(kShortI);
                ++i;
            } else if (unit != kDropped) {
                put(unit);
            }
            continue;
        }
        qsizetype start = i - 1;
        qsizetype end = i;
        while (end < name.size() && isDigit(name[end].unicode())) {
            ++end;
        }
        while (name[start] == u'0' && start + 1 < end) {
            ++start;
        }
        const auto length = static_cast<std::uint32_t>(end - start);
        put(kNumberMark);
        put(static_cast<char16_t>(length >> 16));
        put(static_cast<char16_t>(length & 0xFFFF));
        for (; start < end; ++start) {
            put(name[start].unicode());
        }
        i = end;
    }
}

// Where the keys of two names may first differ. Names in one folder share long prefixes, and
// equal units make equal key units, except at the end of the shared part: a digit run there may
// go on in one name only, and an "и" there may take a breve in one name only.
qsizetype keysMayDifferFrom(QStringView a, QStringView b)
{
    qsizetype at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    while (at > 0 && isDigit(a[at - 1].unicode())) {
        --at;
    }
    if (at > 0 && keyUnitTable()[a[at - 1].unicode()] == u'и') {
        --at;
    }
    return at;
}

}  // namespace

bool naturalLess(QStringView a, QStringView b)
{
    // Only the parts after the shared start need keys; they are short, and kept on the stack.
    const qsizetype from = keysMayDifferFrom(a, b);
    QVarLengthArray<char16_t, 128> left;
    QVarLengthArray<char16_t, 128> right;
    putKey(a.sliced(from), [&](char16_t unit) { left.append(unit); });
    putKey(b.sliced(from), [&](char16_t unit) { right.append(unit); });
    const int result =
        QStringView(left.data(), left.size()).compare(QStringView(right.data(), right.size()));
    return result != 0 ? result < 0 : a < b;
}

}  // namespace runtime
