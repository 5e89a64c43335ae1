// The program's event loop and its end, which waits for no run a server still holds.
#pragma once

namespace runtime {

// Runs the application's event loop until the program is to end, and returns its status. Where
// a run withdrawn on a cancel is still stuck in a call its server does not answer, its thread
// can never be joined: the program then ends here, at once, without the destructors that would
// wait for it, as a kill would end it.
int execToTheEnd();

}  // namespace runtime
