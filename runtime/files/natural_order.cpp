// Natural order compares runs of digits by value and everything else case-folded; names that
// compare equal that way fall back to their plain code units, so the order is total.
#include "natural_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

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

namespace {

// A digit run in a sort key: this unit, then the run's length after its leading zeros in two
// units, then those digits. Any digit would do: against a character that is no digit (and no
// such character folds to one) it compares as the run's own first digit does in naturalLess.
constexpr char16_t kNumberMark = u'0';

// Gives the name's sort key unit by unit: keys compare code unit by code unit as naturalLess
// compares the names, apart from its last resort of comparing the names themselves.
template <typename Put>
void putKey(QStringView name, Put put)
{
    for (qsizetype i = 0; i < name.size();) {
        if (!isDigit(name[i])) {
            put(caseFolded(name[i].unicode()));
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < name.size() && isDigit(name[end])) {
            ++end;
        }
        while (name[i] == u'0' && i + 1 < end) {
            ++i;
        }
        const auto length = static_cast<std::uint32_t>(end - i);
        put(kNumberMark);
        put(static_cast<char16_t>(length >> 16));
        put(static_cast<char16_t>(length & 0xFFFF));
        for (; i < end; ++i) {
            put(name[i].unicode());
        }
    }
}

}  // namespace

void sortNaturally(std::vector<QString>& names)
{
    // Comparing keys is a plain comparison of code units, while naturalLess works out digit
    // runs and folding again at every one of the million comparisons a large folder takes.
    // Reserved in full, as growing the keys would copy them and hold two copies at the peak.
    std::size_t keyUnits = 0;
    for (const QString& name : names) {
        putKey(name, [&](char16_t) { ++keyUnits; });
    }
    std::u16string keys;
    keys.reserve(keyUnits);
    std::vector<std::size_t> starts;
    starts.reserve(names.size() + 1);
    for (const QString& name : names) {
        starts.push_back(keys.size());
        putKey(name, [&](char16_t unit) { keys.push_back(unit); });
    }
    starts.push_back(keys.size());
    const auto key = [&](std::size_t index) {
        return QStringView(keys.data() + starts[index], starts[index + 1] - starts[index]);
    };

    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int result = key(a).compare(key(b));
        return result != 0 ? result < 0 : names[a] < names[b];
    });

    // Into place cycle by cycle, rather than through a second vector of names: position i
    // takes the name at order[i], and order[i] = i marks a position done.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) {
            continue;
        }
        QString first = std::move(names[i]);
        std::size_t at = i;
        while (order[at] != i) {
            const std::size_t from = order[at];
            names[at] = std::move(names[from]);
            order[at] = at;
            at = from;
        }
        names[at] = std::move(first);
        order[at] = at;
    }
}

}  // namespace runtime
