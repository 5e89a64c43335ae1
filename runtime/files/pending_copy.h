// The copy while it is written, and how it takes the target's name once it is complete.
#pragma once

#include "file_status.h"
#include "host_path.h"
#include "unique_fd.h"

#include <QByteArray>

#include <sys/types.h>

#include <optional>

namespace runtime {

// Where the target's name is free and the file system offers it, a file with no name at all
// (O_TMPFILE): not even a crash can leave part of a copy behind, and the finished copy gets its
// name in one step. Otherwise a hidden file in the target's folder, removed again unless it is
// renamed over the target.
class PendingCopy {
public:
    PendingCopy(const TargetFolder& folder, const HostPath& target, mode_t mode, bool targetExists);
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    // Reached without publish() only while another failure is on its way to the caller; that
    // failure is the one to report, and a leftover would at least be hidden.
    ~PendingCopy();

    int fd() const { return fd_->get(); }

    // Gives the finished copy the target's name, replacing whatever has it, and closes it.
    void publish();

private:
    static bool canNameUnnamedFiles();
    static QByteArray randomHiddenName();
    UniqueFd createHidden(mode_t mode);
    bool linkTo(const QByteArray& name);
    void nameHidden();
    void close();
    void closeOrWithdraw();

    const TargetFolder& folder_;
    const HostPath& target_;
    QByteArray hiddenName_;  // empty while the file has no name of its own
    std::optional<UniqueFd> fd_;
};

}  // namespace runtime
