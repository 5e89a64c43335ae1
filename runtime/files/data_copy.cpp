// The bytes of a copy: FICLONE, then copy_file_range, then pread and pwrite, segment by
// segment of the source's data.
#include "data_copy.h"

#include "copy_watch.h"
#include "runtime_error.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace runtime {
namespace {

CopyPieceHook& pieceHook()
{
    static CopyPieceHook hook;
    return hook;
}

// The points between two pieces of one copy: where a test may hold it, where a watch may stop
// it, and where the watch learns how far it got. A clone that fails and the copy that follows
// start at the same point, which is passed once.
class Pieces {
public:
    Pieces(CopyWatch* watch, const HostPath& target) : watch_(watch), target_(target) {}

    void before(off_t copied)
    {
        if (copied == passed_) {
            return;
        }
        passed_ = copied;
        if (pieceHook()) {
            pieceHook()(target_, copied);
        }
        if (watch_ != nullptr && watch_->stopRequested()) {
            throw CopyCancelled();
        }
    }

    void after(off_t copied)
    {
        if (watch_ != nullptr && copied != reported_) {
            reported_ = copied;
            watch_->copied(copied);
        }
    }

private:
    CopyWatch* const watch_;
    const HostPath& target_;
    off_t passed_ = -1;
    off_t reported_ = -1;
};

// Copies byte ranges from one descriptor to another at the same offsets, in the kernel while it
// can, otherwise through a buffer.
class RangeCopier {
public:
    RangeCopier(int in, int out, const HostPath& source, const HostPath& target, Pieces& pieces)
        : in_(in), out_(out), source_(source), target_(target), pieces_(pieces)
    {
    }

    // Copies [start, end) piece by piece and returns end, or the offset where the source ended
    // early.
    off_t copy(off_t start, off_t end)
    {
        while (start < end) {
            pieces_.before(start);
            const off_t pieceEnd = std::min(end, start + kCopyPieceBytes);
            const off_t copied =
                inKernel_ ? copyInKernel(start, pieceEnd) : copyThroughBuffer(start, pieceEnd);
            if (copied == 0) {
                return start;
            }
            start += copied;
            pieces_.after(start);
        }
        return end;
    }

private:
    static constexpr size_t bufferSize = 1 << 20;

    off_t copyInKernel(off_t start, off_t end)
    {
        for (;;) {
            off64_t inOffset = start;
            off64_t outOffset = start;
            const ssize_t copied = ::copy_file_range(in_, &inOffset, out_, &outOffset,
                                                     static_cast<size_t>(end - start), 0);
            if (copied >= 0) {
                return copied;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                throw RuntimeError::fromErrno(errno, target_.shown);
            }
            // EXDEV, ENOSYS, EOPNOTSUPP, EINVAL: not possible between these files. Any other
            // failure does not say which file it came from; plain reads and writes either get
            // through or fail again on the file at fault.
            inKernel_ = false;
            return copyThroughBuffer(start, end);
        }
    }

    off_t copyThroughBuffer(off_t start, off_t end)
    {
        if (!buffer_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize);
        }
        const size_t wanted = static_cast<size_t>(std::min<off_t>(end - start, bufferSize));
        ssize_t got;
        do {
            got = ::pread(in_, buffer_.get(), wanted, start);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            throw RuntimeError::fromErrno(errno, source_.shown);
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::pwrite(out_, buffer_.get() + written,
                                       static_cast<size_t>(got - written), start + written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw RuntimeError::fromErrno(errno, target_.shown);
            }
            if (n == 0) {
                throw RuntimeError(ErrorNumber::DeviceIO, target_.shown);
            }
            written += n;
        }
        return got;
    }

    int in_;
    int out_;
    const HostPath& source_;
    const HostPath& target_;
    Pieces& pieces_;
    bool inKernel_ = true;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

// Only the data segments are copied, so the holes of a sparse file stay holes.
void setCopyPieceHook(CopyPieceHook hook)
{
    pieceHook() = std::move(hook);
}

CopiedData copyData(int in, int out, const struct stat& status, const HostPath& source,
                    const HostPath& target, CopyWatch* watch)
{
    const off_t size = status.st_size;
    Pieces pieces(watch, target);
    pieces.before(0);
    // Shares the source's blocks where the file system can (Btrfs, XFS); the copy is then whole.
    if (::ioctl(out, FICLONE, in) == 0) {
        pieces.after(size);
        return {size, size};
    }
    // Any failure here only means no sharing: the copy below meets real faults on its own.

    RangeCopier copier(in, out, source, target, pieces);
    // A file with a block for every byte has no holes to look for.
    bool seeksHoles = static_cast<off_t>(status.st_blocks) * 512 < size;
    off_t written = 0;
    for (off_t offset = 0; offset < size;) {
        off_t dataStart = offset;
        off_t dataEnd = size;
        if (seeksHoles) {
            dataStart = ::lseek(in, offset, SEEK_DATA);
            if (dataStart < 0 && errno == ENXIO) {
                break;  // only a hole up to the end
            }
            if (dataStart >= 0) {
                dataEnd = ::lseek(in, dataStart, SEEK_HOLE);
            }
            if (dataStart < 0 || dataEnd < 0) {
                if (errno != EINVAL && errno != EOPNOTSUPP) {
                    throw RuntimeError::fromErrno(errno, source.shown);
                }
                // The file system cannot tell holes: the rest is all data.
                seeksHoles = false;
                dataStart = offset;
                dataEnd = size;
            }
        }
        dataStart = std::min(dataStart, size);
        dataEnd = std::min(dataEnd, size);
        written = copier.copy(dataStart, dataEnd);
        if (written < dataEnd) {
            // The source got shorter while it was read: a copy of part of it is no copy.
            throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
        }
        offset = dataEnd;
    }
    pieces.after(size);
    return {size, written};
}

}  // namespace runtime
