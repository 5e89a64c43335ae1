// The names of the files a command changed, their bytes back to back in large pieces: a name
// recorded costs its bytes and a number, and no allocation of its own.
#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

namespace runtime {

class RecordedNames {
public:
    using Number = std::uint32_t;

    // Keeps a copy of the name's bytes. Throws RuntimeError 51 once the names would pass 4 GiB.
    Number add(QByteArrayView name);
    QByteArrayView at(Number name) const;

private:
    static constexpr std::size_t pieceSize = 64 * 1024;

    // Allocated whole but filled as names come, so only what is filled is resident; never
    // reallocated, so no moment holds two copies of them.
    std::vector<std::unique_ptr<char[]>> pieces_;
    std::size_t usedInLast_ = pieceSize;
};

}  // namespace runtime
