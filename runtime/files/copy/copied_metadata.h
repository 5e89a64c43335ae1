// What a copy takes from its source besides the bytes and the times: the permission bits, the
// access ACL and the user's extended attributes.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace runtime {

// Read from the source before the copy is made, given to the copy once its bytes are in it.
// The copy is never more open than the source: its mode is the source's as far as it can be
// kept without the ACL, and the ACL, where the target takes it, only adds back what the source
// grants through it.
class CopiedMetadata {
public:
    // From the open source, whose status is given; modeMadeUp: whether its mount makes up its
    // mode (FileSystemKind::modesMadeUp), which the caller asks once a device.
    static CopiedMetadata of(int sourceFd, const struct stat& status, bool modeMadeUp,
                             const QString& shownSource);

    // The mode for the copy: the source's permission bits (never set-user-ID and the like, which
    // would hand the copier's rights to whoever runs the copy), or a new file's (0666 less the
    // umask) where the source's mount makes them up; the group's bits from the ACL's group entry
    // where the source has an ACL, since its group bits are then the ACL's mask.
    mode_t mode() const { return mode_; }
    // Gives the copy, whose mode is mode() already, the ACL and the attributes, each where the
    // target can hold it; where it cannot, the copy does without. Throws RuntimeError on any
    // other failure.
    void applyTo(int copyFd, const QString& shownTarget) const;

private:
    mode_t mode_ = 0;
    QByteArray accessAcl_;                                       // empty: none
    std::vector<std::pair<QByteArray, QByteArray>> attributes_;  // user.*, name and value
};

}  // namespace runtime
