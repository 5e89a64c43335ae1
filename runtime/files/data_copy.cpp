// The bytes of a copy: FICLONE, then copy_file_range, then pread and pwrite, segment by
// segment of the source's data.
#include "data_copy.h"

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

std::function<void(const QString&)>& afterCopyPiece()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

void pieceCopied(const HostPath& source)
{
    if (afterCopyPiece()) {
        afterCopyPiece()(source.shown);
    }
}

// Copies byte ranges from one descriptor to another at the same offsets, in the kernel while it
// can, otherwise through a buffer.
class RangeCopier {
public:
    RangeCopier(int in, int out, const HostPath& source, const HostPath& target)
        : in_(in), out_(out), source_(source), target_(target)
    {
    }

    // Copies [start, end) and returns end, or the offset where the source ended early.
    off_t copy(off_t start, off_t end)
    {
        while (start < end) {
            const off_t copied =
                inKernel_ ? copyInKernel(start, end) : copyThroughBuffer(start, end);
            if (copied == 0) {
                return start;
            }
            start += copied;
            pieceCopied(source_);
        }
        return end;
    }

private:
    static constexpr size_t bufferSize = 1 << 20;
    static constexpr off_t kernelPiece = 8 << 20;

    off_t copyInKernel(off_t start, off_t end)
    {
        for (;;) {
            off64_t inOffset = start;
            off64_t outOffset = start;
            const ssize_t copied = ::copy_file_range(
                in_, &inOffset, out_, &outOffset,
                static_cast<size_t>(std::min<off_t>(end - start, kernelPiece)), 0);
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
    bool inKernel_ = true;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

// Only the data segments are copied, so the holes of a sparse file stay holes.
CopiedData copyData(int in, int out, const struct stat& status, const HostPath& source,
                    const HostPath& target)
{
    const off_t size = status.st_size;
    // Shares the source's blocks where the file system can (Btrfs, XFS); the copy is then whole.
    if (::ioctl(out, FICLONE, in) == 0) {
        pieceCopied(source);
        return {size, size};
    }
    // Any failure here only means no sharing: the copy below meets real faults on its own.

    RangeCopier copier(in, out, source, target);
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
    return {size, written};
}

namespace testing {

void setAfterCopyPiece(std::function<void(const QString& source)> hook)
{
    afterCopyPiece() = std::move(hook);
}

}  // namespace testing

}  // namespace runtime
