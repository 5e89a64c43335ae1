// The mouse pointer over the whole program: the hourglass while a handler works, then the arrow.
#pragma once

namespace runtime {

enum class PointerShape { Arrow = 1, Hourglass = 11 };

// Takes effect at once, before the handler goes on: Qt hands the new cursor to the window
// system straight away, so a handler that keeps the event loop busy still shows it.
void setPointer(PointerShape shape);
PointerShape pointer();

}  // namespace runtime
