// A long list's work in pieces, each piece in a thread of its own.
#include "runtime/files/folders/split_work.h"

#include <algorithm>
#include <thread>

namespace runtime {

std::vector<std::size_t> pieceBounds(std::size_t count, std::size_t perPiece)
{
    constexpr std::size_t kMostPieces = 8;
    // hardware_concurrency() may return 0 when the count is unknown, and clamp needs an upper
    // bound of at least 1.
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t pieces =
        std::clamp<std::size_t>(count / perPiece, 1, std::min(cores, kMostPieces));
    std::vector<std::size_t> bounds;
    bounds.reserve(pieces + 1);
    for (std::size_t p = 0; p <= pieces; ++p) {
        // Multiplying before dividing spreads the remainder: 10 items in 3 pieces give bounds 0,
        // 3, 6, 10.
        bounds.push_back(count * p / pieces);
    }
    return bounds;
}

void runPieces(std::size_t pieces, const std::function<void(std::size_t)>& work)
{
    if (pieces == 1) {
        work(0);
        return;
    }
    // The jthreads join as the vector is destroyed, so the function returns only after the last
    // piece.
    std::vector<std::jthread> workers;
    workers.reserve(pieces);
    for (std::size_t p = 0; p < pieces; ++p) {
        workers.emplace_back(work, p);
    }
}

}  // namespace runtime
