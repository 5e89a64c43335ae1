// Work on a long list split over several cores: a million names take a second to sort or match
// on one core, a fraction of that in pieces on several.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace runtime {

// Where a list of count items splits into pieces of at least perPiece items, one a core and at
// most eight: piece p runs from bounds[p] to bounds[p + 1]. A short list is one piece.
std::vector<std::size_t> pieceBounds(std::size_t count, std::size_t perPiece);

// Runs work(0) to work(pieces - 1), each in a thread of its own where there are several, and
// returns once all are done. A single piece runs in the calling thread.
void runPieces(std::size_t pieces, const std::function<void(std::size_t)>& work);

}  // namespace runtime
