// Natural order compares runs of digits by value and everything else case-folded; names that
// compare equal that way fall back to their plain code units, so the order is total.
#include "natural_order.h"

namespace runtime {
namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Qt's folding is a table look-up out of line; for ASCII it is only A-Z to a-z.
char16_t caseFolded(char16_t c)
{
    if (c < 0x80) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
    return static_cast<char16_t>(QChar::toCaseFolded(c));
}

// Compares the digit runs starting at a[i] and b[j] by value, moving i and j past them.
int compareNumbers(QStringView a, qsizetype& i, QStringView b, qsizetype& j)
{
    while (i < a.size() && a[i] == u'0' && i + 1 < a.size() && isDigit(a[i + 1])) {
        ++i;
    }
    while (j < b.size() && b[j] == u'0' && j + 1 < b.size() && isDigit(b[j + 1])) {
        ++j;
    }
    qsizetype endA = i;
    qsizetype endB = j;
    while (endA < a.size() && isDigit(a[endA])) {
        ++endA;
    }
    while (endB < b.size() && isDigit(b[endB])) {
        ++endB;
    }
    int result = 0;
    if (endA - i != endB - j) {
        result = endA - i < endB - j ? -1 : 1;
    } else {
        result = a.sliced(i, endA - i).compare(b.sliced(j, endB - j));
    }
    i = endA;
    j = endB;
    return result;
}

}  // namespace

bool naturalLess(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int result = compareNumbers(a, i, b, j); result != 0) {
                return result < 0;
            }
            continue;
        }
        // Names in one folder share long prefixes, so most characters compared are equal and
        // need no folding at all; sorting a folder makes millions of these comparisons.
        if (a[i] != b[j]) {
            const char16_t left = caseFolded(a[i].unicode());
            const char16_t right = caseFolded(b[j].unicode());
            if (left != right) {
                return left < right;
            }
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return j < b.size();
    }
    return a < b;
}

}  // namespace runtime
