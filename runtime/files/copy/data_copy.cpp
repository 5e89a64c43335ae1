// The bytes of a copy: FICLONE, then copy_file_range, then sendfile, then pread and pwrite (onto
// FUSE straight after copy_file_range), segment by segment of the source's data, in pieces with a
// check between them.
#include "runtime/files/copy/data_copy.h"

#include "runtime/files/errors/runtime_error.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace runtime {
namespace {

constexpr size_t kBufferSize = 1 << 20;
// FUSE's largest request by default. sendfile hands a FUSE file system its pages a pipe's worth,
// 64 KiB, a request, each answered by its daemon before the next is sent: written from a buffer
// of this size, the requests are half as many (sshfs and exfat-fuse took a file of 128 MiB in half
// to three quarters of sendfile's time). A larger buffer is only split into such requests, and
// falls out of the processor's cache between its read and its write.
constexpr size_t kFuseRequestSize = 128 << 10;

testing::CopyPieceHook& pieceHook()
{
    static testing::CopyPieceHook hook;
    return hook;
}

// What the kernel can do between two files without a buffer of ours: share their blocks, copy
// within a file system (or between two of one kind that can), or send the pages across.
enum class KernelCopy { ShareBlocks, CopyRange, Send };

// The pairs of devices (source, target) between which the kernel would not share blocks, or not
// copy at all: where it refuses once for want of support, it refuses every file, and each try is
// a system call a file for nothing. A file system mounted later on the same numbers loses at most
// block sharing: copy_file_range shares blocks within one file system by itself.
class KernelRefusals {
public:
    bool contains(dev_t from, dev_t to, KernelCopy copy)
    {
        const std::lock_guard lock(mutex_);
        return refused_.contains({from, to, copy});
    }
    void add(dev_t from, dev_t to, KernelCopy copy)
    {
        const std::lock_guard lock(mutex_);
        refused_.insert({from, to, copy});
    }

    static KernelRefusals& process()
    {
        static KernelRefusals refusals;
        return refusals;
    }

private:
    struct Refusal {
        dev_t from;
        dev_t to;
        KernelCopy copy;
        auto operator<=>(const Refusal&) const = default;
    };
    std::mutex mutex_;
    std::set<Refusal> refused_;
};

// The devices of a copy's two ends.
struct CopyDevices {
    dev_t source;
    dev_t target;

    bool refused(KernelCopy copy) const
    {
        return KernelRefusals::process().contains(source, target, copy);
    }
    void refuse(KernelCopy copy) const { KernelRefusals::process().add(source, target, copy); }
};

// Shares the source's blocks where the file system can (Btrfs, XFS): the copy is then whole.
bool shareBlocks(const CopyEnds& ends, const CopyDevices& devices)
{
    if (devices.refused(KernelCopy::ShareBlocks)) {
        return false;
    }
    if (::ioctl(ends.out, FICLONE, ends.in) == 0) {
        return true;
    }
    // Any other failure only means no sharing this time: the copy meets real faults on its own.
    if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY) {
        devices.refuse(KernelCopy::ShareBlocks);
    }
    return false;
}

// Reads up to size bytes at offset, fewer only at the end of the file.
ssize_t readFully(int fd, char* buffer, size_t size, off_t offset, const QString& shown)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw RuntimeError::fromErrno(errno, shown, "pread");
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Copies byte ranges from one descriptor to another at the same offsets, in the kernel while it
// can, otherwise through a buffer, one piece at a time. Between file systems that copy no ranges
// for each other sendfile still moves the pages in the kernel: one system call a piece where the
// buffer takes two, and no bytes through the program.
class RangeCopier {
public:
    RangeCopier(const CopyEnds& ends, const CopyDevices& devices, bool writesFromBuffer,
                const BetweenPieces& betweenPieces)
        : ends_(ends),
          devices_(devices),
          betweenPieces_(betweenPieces),
          sends_(!writesFromBuffer && !devices.refused(KernelCopy::Send)),
          bufferSize_(writesFromBuffer ? kFuseRequestSize : kBufferSize),
          way_(!devices.refused(KernelCopy::CopyRange) ? Way::CopyRange
               : sends_                                ? Way::Send
                                                       : Way::Buffer)
    {
    }

    // Copies [start, end) piece by piece and returns end, or the offset where the source ended
    // early.
    off_t copy(off_t start, off_t end)
    {
        while (start < end) {
            const off_t pieceEnd = std::min(end, start + kCopyPieceBytes);
            const off_t copied = way_ == Way::CopyRange ? copyInKernel(start, pieceEnd)
                                 : way_ == Way::Send    ? send(start, pieceEnd)
                                                        : copyThroughBuffer(start, pieceEnd);
            if (copied == 0) {
                return start;
            }
            start += copied;
            between(start);
        }
        return end;
    }

    // Whether reading at the offset still gives a byte.
    bool givesMoreAt(off_t offset) const
    {
        char byte;
        ssize_t got;
        do {
            got = ::pread(ends_.in, &byte, 1, offset);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            throw RuntimeError::fromErrno(errno, ends_.source, "pread");
        }
        return got > 0;
    }

    // Before the first piece, and after each.
    void between(off_t copied)
    {
        betweenPieces_(copied);
        if (pieceHook()) {
            pieceHook()({ends_.source, ends_.target, copied});
        }
    }

private:
    off_t copyInKernel(off_t start, off_t end)
    {
        for (;;) {
            off64_t inOffset = start;
            off64_t outOffset = start;
            const ssize_t copied =
                ::copy_file_range(ends_.in, &inOffset, ends_.out, &outOffset,
                                  static_cast<size_t>(std::min(end - start, kCopyPieceBytes)), 0);
            if (copied >= 0) {
                return copied;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                throw RuntimeError::fromErrno(errno, ends_.target, "copy_file_range");
            }
            // EXDEV, ENOSYS, EOPNOTSUPP, EINVAL: not possible between these file systems. Any
            // other failure does not say which file it came from; plain reads and writes either
            // get through or fail again on the file at fault.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                devices_.refuse(KernelCopy::CopyRange);
            }
            if (!sends_) {
                way_ = Way::Buffer;
                return copyThroughBuffer(start, end);
            }
            way_ = Way::Send;
            return send(start, end);
        }
    }

    // sendfile writes at the copy's own position, which follows the data: it is moved only to
    // skip a hole.
    off_t send(off_t start, off_t end)
    {
        if (outPosition_ != start) {
            if (::lseek(ends_.out, start, SEEK_SET) < 0) {
                throw RuntimeError::fromErrno(errno, ends_.target, "lseek");
            }
            outPosition_ = start;
        }
        for (;;) {
            off_t inOffset = start;
            const ssize_t sent =
                ::sendfile(ends_.out, ends_.in, &inOffset, static_cast<size_t>(end - start));
            if (sent >= 0) {
                outPosition_ += sent;
                return sent;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                throw RuntimeError::fromErrno(errno, ends_.target, "sendfile");
            }
            // EINVAL, ENOSYS: a file system whose pages cannot be sent this way. Any other
            // failure (EIO from either end): the plain reads and writes meet it again on the
            // file at fault.
            if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                devices_.refuse(KernelCopy::Send);
            }
            way_ = Way::Buffer;
            return copyThroughBuffer(start, end);
        }
    }

    // Fewer bytes than asked only where the source ended early.
    off_t copyThroughBuffer(off_t start, off_t end)
    {
        // No larger than the data: a small file's buffer comes from the heap as it is, where a
        // buffer of the full size would cost the allocator a system call or two each file.
        const size_t chunk = static_cast<size_t>(std::min<off_t>(end - start, off_t(bufferSize_)));
        if (bufferCapacity_ < chunk) {
            buffer_ = std::make_unique_for_overwrite<char[]>(chunk);
            bufferCapacity_ = chunk;
        }
        off_t offset = start;
        while (offset < end) {
            const auto wanted = static_cast<size_t>(std::min<off_t>(end - offset, off_t(chunk)));
            const ssize_t got = readFully(ends_.in, buffer_.get(), wanted, offset, ends_.source);
            writeFully(got, offset);
            offset += got;
            if (static_cast<size_t>(got) < wanted) {
                break;
            }
        }
        return offset - start;
    }

    void writeFully(ssize_t size, off_t offset)
    {
        for (ssize_t written = 0; written < size;) {
            const ssize_t n = ::pwrite(ends_.out, buffer_.get() + written,
                                       static_cast<size_t>(size - written), offset + written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw RuntimeError::fromErrno(errno, ends_.target, "pwrite");
            }
            if (n == 0) {
                throw RuntimeError(ErrorNumber::DeviceIO, ends_.target, Refusal::DeviceTookNothing);
            }
            written += n;
        }
    }

    const CopyEnds& ends_;
    const CopyDevices devices_;
    const BetweenPieces& betweenPieces_;
    const bool sends_;         // whether sendfile is the way where the range is not copied
    const size_t bufferSize_;  // the most read and written at once through the buffer
    enum class Way { CopyRange, Send, Buffer };
    Way way_;
    off_t outPosition_ = 0;  // the copy's file position, which only sendfile moves
    std::unique_ptr<char[]> buffer_;
    size_t bufferCapacity_ = 0;
};

}  // namespace

// Only the data segments are copied, so the holes of a sparse file stay holes.
CopiedData copyData(const CopyEnds& ends, const struct stat& status, const CopyTarget& target,
                    const BetweenPieces& betweenPieces)
{
    const off_t size = status.st_size;
    const CopyDevices devices{status.st_dev, target.device};
    RangeCopier copier(ends, devices, target.writesFromBuffer, betweenPieces);
    copier.between(0);
    if (shareBlocks(ends, devices)) {
        copier.between(size);
        return {size, size};
    }

    // A file with a block for every byte has no holes to look for.
    bool seeksHoles = static_cast<off_t>(status.st_blocks) * 512 < size;
    off_t written = 0;
    for (off_t offset = 0; offset < size;) {
        off_t dataStart = offset;
        off_t dataEnd = size;
        if (seeksHoles) {
            dataStart = ::lseek(ends.in, offset, SEEK_DATA);
            if (dataStart < 0 && errno == ENXIO) {
                break;  // only a hole up to the end
            }
            if (dataStart >= 0) {
                dataEnd = ::lseek(ends.in, dataStart, SEEK_HOLE);
            }
            if (dataStart < 0 || dataEnd < 0) {
                if (errno != EINVAL && errno != EOPNOTSUPP) {
                    throw RuntimeError::fromErrno(errno, ends.source, "lseek");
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
            throw RuntimeError(ErrorNumber::PathFileAccess, ends.source, Refusal::SourceShrank);
        }
        offset = dataEnd;
    }
    // Nothing is read past the size the file had when the copy began. Only a file without blocks
    // can hold more than its size says (a file with blocks that grows meanwhile is refused by the
    // caller's checks): one that gives more is no file to copy.
    if (status.st_blocks == 0 && copier.givesMoreAt(size)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, ends.source, Refusal::SourceGivesMore);
    }
    return {size, written};
}

bool sameData(const CopyEnds& ends, off_t size)
{
    // A byte more than the size, so that a file that kept its size ends within the first read.
    const auto chunk = static_cast<size_t>(std::clamp<off_t>(size + 1, 1, kBufferSize));
    const auto source = std::make_unique_for_overwrite<char[]>(chunk);
    const auto copy = std::make_unique_for_overwrite<char[]>(chunk);
    for (off_t offset = 0;; offset += static_cast<off_t>(chunk)) {
        const ssize_t got = readFully(ends.in, source.get(), chunk, offset, ends.source);
        if (got != readFully(ends.out, copy.get(), chunk, offset, ends.target) ||
            std::memcmp(source.get(), copy.get(), static_cast<size_t>(got)) != 0) {
            return false;
        }
        if (got < static_cast<ssize_t>(chunk)) {
            return true;
        }
    }
}

namespace testing {

void setCopyPieceHook(CopyPieceHook hook)
{
    pieceHook() = std::move(hook);
}

}  // namespace testing

}  // namespace runtime
