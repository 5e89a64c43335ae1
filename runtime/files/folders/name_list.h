// A list of names kept compact: a folder of a million files held as a million strings would
// cost a heap block and a header for each name, several times the names themselves.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace runtime {

// The names' characters live end to end in one block, and the list is a span into it for each
// name, in the list's order; a name taken out leaves its characters behind until the block is
// compacted. Copies share both until one of them changes.
class NameList {
public:
    std::size_t size() const { return static_cast<std::size_t>(spans_.size()); }
    bool empty() const { return spans_.isEmpty(); }
    QStringView at(std::size_t index) const
    {
        const Span span = spans_.at(static_cast<qsizetype>(index));
        return QStringView(units_.constData() + span.start, span.length);
    }

    // Asks the processor to fetch the name's characters ahead of their use: a sorted list's names
    // lie in the block in the order they were read, so a walk in the list's order would
    // otherwise wait on memory at every name.
    void prefetch(std::size_t index) const
    {
        const QStringView name = at(index);
        for (qsizetype unit = 0; unit < name.size(); unit += kUnitsPerCacheLine) {
            __builtin_prefetch(name.data() + unit);
        }
    }

    void append(QStringView name);
    void insert(std::size_t index, QStringView name);
    void erase(std::size_t index);
    // Takes out the names whose flag is set and puts the added ones (in natural order) at their
    // places, in one walk; returns where each added name now is.
    std::vector<std::size_t> merge(const std::vector<bool>& removed,
                                   const std::vector<QString>& added);

    // Where the name is, or would go, in a list in natural order.
    std::size_t lowerBound(QStringView name) const;
    std::optional<std::size_t> indexOf(QStringView name) const;
    // Puts the names in natural order; a large list is sorted on several cores.
    void sortNaturally();

    std::vector<QString> toStrings() const;

private:
    static constexpr qsizetype kUnitsPerCacheLine = 64 / sizeof(char16_t);

    struct Span {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };

    Span stored(QStringView name);
    void compactIfSparse();

    QString units_;
    QList<Span> spans_;
    qsizetype liveUnits_ = 0;
};

}  // namespace runtime
