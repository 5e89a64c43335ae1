// The end of the event loop, and the end of the process where a withdrawn run is still stuck.
#include "program_end.h"

#include "withdrawn_jobs.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace runtime {

int execToTheEnd()
{
    const int status = QApplication::exec();
    if (WithdrawnJobs::instance().anyRunning()) {
        // Nothing of ours is left to write but what the C library still buffers: the record
        // for Ctrl+Z lives in memory alone, and the stuck run names nothing after its cancel
        // (its hidden copy is left as a leftover the next command into that folder removes).
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace runtime
