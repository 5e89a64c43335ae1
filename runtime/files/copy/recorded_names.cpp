// Each name is kept with a NUL after it, which no name holds: its number is where it starts.
#include "runtime/files/copy/recorded_names.h"

#include "runtime/files/errors/runtime_error.h"

#include <cstring>
#include <limits>

namespace runtime {

RecordedNames::Number RecordedNames::add(QByteArrayView name)
{
    const std::size_t size = static_cast<std::size_t>(name.size()) + 1;
    constexpr std::size_t mostPieces =
        (std::size_t{std::numeric_limits<Number>::max()} + 1) / pieceSize;
    if (usedInLast_ + size > pieceSize) {
        // A name is at most a path's 4096 bytes, far less than a piece.
        if (size > pieceSize || pieces_.size() == mostPieces) {
            throw RuntimeError(ErrorNumber::Internal, {}, Refusal::RecordFull);
        }
        pieces_.push_back(std::make_unique_for_overwrite<char[]>(pieceSize));
        usedInLast_ = 0;
    }
    char* const start = pieces_.back().get() + usedInLast_;
    std::memcpy(start, name.data(), size - 1);
    start[size - 1] = '\0';
    const std::size_t number = (pieces_.size() - 1) * pieceSize + usedInLast_;
    usedInLast_ += size;
    return static_cast<Number>(number);
}

QByteArrayView RecordedNames::at(Number name) const
{
    return QByteArrayView(pieces_.at(name / pieceSize).get() + name % pieceSize);
}

}  // namespace runtime
