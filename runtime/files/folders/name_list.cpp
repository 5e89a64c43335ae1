// The list's order lives in its spans only, so sorting, inserting and taking out move eight
// bytes a name and never the characters themselves.
#include "runtime/files/folders/name_list.h"

#include "runtime/files/folders/natural_order.h"
#include "runtime/files/folders/split_work.h"

#include <algorithm>

namespace runtime {

NameList::Span NameList::stored(QStringView name)
{
    const Span span{static_cast<std::uint32_t>(units_.size()),
                    static_cast<std::uint32_t>(name.size())};
    units_.append(name);
    liveUnits_ += name.size();
    return span;
}

void NameList::append(QStringView name)
{
    spans_.append(stored(name));
}

void NameList::insert(std::size_t index, QStringView name)
{
    spans_.insert(static_cast<qsizetype>(index), stored(name));
}

void NameList::erase(std::size_t index)
{
    liveUnits_ -= spans_.at(static_cast<qsizetype>(index)).length;
    spans_.remove(static_cast<qsizetype>(index));
    compactIfSparse();
}

std::vector<std::size_t> NameList::merge(const std::vector<bool>& removed,
                                         const std::vector<QString>& added)
{
    std::vector<std::size_t> places;
    places.reserve(added.size());
    const auto kept = static_cast<std::size_t>(std::count(removed.begin(), removed.end(), false));
    // Filled through a pointer: appending span by span checks the room for every one of them.
    QList<Span> merged(static_cast<qsizetype>(kept + added.size()));
    Span* out = merged.data();
    const Span* spans = spans_.constData();
    std::size_t next = 0;
    const auto keepUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            if (removed[next]) {
                liveUnits_ -= spans[next].length;
            } else {
                *out++ = spans[next];
            }
        }
    };
    // Each added name finds its place by bisection: a walk comparing every name would cost a
    // million comparisons in a large folder for every burst of changes.
    for (const QString& name : added) {
        keepUpTo(lowerBound(name));
        places.push_back(static_cast<std::size_t>(out - merged.constData()));
        *out++ = stored(name);
    }
    keepUpTo(size());
    spans_ = std::move(merged);
    compactIfSparse();
    return places;
}

std::size_t NameList::lowerBound(QStringView name) const
{
    std::size_t first = 0;
    std::size_t count = size();
    while (count > 0) {
        const std::size_t half = count / 2;
        if (naturalLess(at(first + half), name)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

std::optional<std::size_t> NameList::indexOf(QStringView name) const
{
    const std::size_t index = lowerBound(name);
    if (index < size() && at(index) == name) {
        return index;
    }
    return std::nullopt;
}

// A million names take a second to sort on one core; in pieces on several, each sorted, then
// merged pairwise, they take a fraction of that, in the same order.
void NameList::sortNaturally()
{
    const auto less = [this](Span a, Span b) {
        return naturalLess(QStringView(units_.constData() + a.start, a.length),
                           QStringView(units_.constData() + b.start, b.length));
    };
    constexpr std::size_t kNamesPerPiece = 32'768;
    std::vector<std::size_t> bounds = pieceBounds(size(), kNamesPerPiece);
    Span* spans = spans_.data();
    runPieces(bounds.size() - 1,
              [&](std::size_t p) { std::sort(spans + bounds[p], spans + bounds[p + 1], less); });
    if (bounds.size() == 2) {
        return;
    }
    std::vector<Span> scratch(size());
    Span* from = spans;
    Span* to = scratch.data();
    while (bounds.size() > 2) {
        // Pieces 2m and 2m + 1 become piece m; an odd last piece is taken over as it is.
        const auto bound = [&](std::size_t p) {
            return bounds[std::min(p, bounds.size() - 1)];
        };
        std::vector<std::size_t> merged;
        for (std::size_t p = 0; p + 1 < bounds.size(); p += 2) {
            merged.push_back(bounds[p]);
        }
        merged.push_back(size());
        runPieces(merged.size() - 1, [&](std::size_t m) {
            const std::size_t first = bound(2 * m);
            const std::size_t middle = bound(2 * m + 1);
            const std::size_t last = bound(2 * m + 2);
            std::merge(from + first, from + middle, from + middle, from + last, to + first, less);
        });
        bounds = std::move(merged);
        std::swap(from, to);
    }
    if (from != spans) {
        std::copy(from, from + size(), spans);
    }
}

std::vector<QString> NameList::toStrings() const
{
    std::vector<QString> names;
    names.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        names.push_back(at(i).toString());
    }
    return names;
}

// Once most of the block is names taken out, the names still listed are packed anew.
void NameList::compactIfSparse()
{
    constexpr qsizetype kSlack = 4096;
    if (units_.size() <= 2 * liveUnits_ + kSlack) {
        return;
    }
    QString units;
    units.reserve(liveUnits_);
    for (Span& span : spans_) {
        const QStringView name(units_.constData() + span.start, span.length);
        span.start = static_cast<std::uint32_t>(units.size());
        units.append(name);
    }
    units_ = std::move(units);
}

}  // namespace runtime
