// The limit copier: one loop of system calls a file, run by several threads over shared names.
#include "limit_copier.h"

#include "bench_support.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/unique_fd.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace bench {
namespace {

struct Shared {
    int from;
    int to;
    mode_t mask;
    const std::vector<QByteArray>& names;
    LimitNaming naming;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> sharingRefused = false;     // FICLONE said no once: copies go in the kernel
    std::atomic<bool> kernelCopyRefused = false;  // so did copy_file_range: they go by sendfile
    std::atomic<int> error = 0;                   // the first failure's errno; stops every thread
};

// The hidden name a copy is written under; the target folder is new, so it is free.
QByteArray hiddenName(const char* name)
{
    return '.' + QByteArray(name) + ".limit";
}

// Onto FUSE, FUSE's largest request at a time: sendfile would hand its pages over in requests of
// half that size, each answered before the next.
int copyThroughBuffer(int source, int copy, off_t size)
{
    constexpr off_t kRequest = 128 << 10;
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(std::size_t(std::min(size, kRequest)));
    for (off_t done = 0; done < size;) {
        const ssize_t got =
            pread(source, buffer.get(), std::size_t(std::min(size - done, kRequest)), done);
        if (got <= 0) {
            return got < 0 ? errno : EIO;  // the source got shorter
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t n =
                pwrite(copy, buffer.get() + written, std::size_t(got - written), done + written);
            if (n <= 0) {
                return n < 0 ? errno : EIO;
            }
            written += n;
        }
        done += got;
    }
    return 0;
}

// The copy's bytes, shared or copied in the kernel, or onto FUSE through a buffer where the
// kernel cannot copy the range itself. Returns 0, or the errno of the step that failed.
int copyData(Shared& shared, int source, int copy, off_t size)
{
    bool whole = false;
    if (!shared.sharingRefused.load(std::memory_order_relaxed)) {
        whole = ioctl(copy, FICLONE, source) == 0;
        if (!whole &&
            (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY)) {
            shared.sharingRefused.store(true, std::memory_order_relaxed);
        }
    }
    for (off_t done = 0; !whole && done < size;) {
        const auto rest = static_cast<std::size_t>(size - done);
        ssize_t n = -1;
        if (!shared.kernelCopyRefused.load(std::memory_order_relaxed)) {
            n = copy_file_range(source, nullptr, copy, nullptr, rest, 0);
            if (n < 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == EINVAL)) {
                shared.kernelCopyRefused.store(true, std::memory_order_relaxed);
            }
        }
        if (shared.kernelCopyRefused.load(std::memory_order_relaxed) && shared.naming.hidden) {
            return copyThroughBuffer(source, copy, size);
        }
        // Between file systems that refuse it, the pages still go from one to the other in the
        // kernel, with no buffer of ours between.
        if (shared.kernelCopyRefused.load(std::memory_order_relaxed)) {
            n = sendfile(copy, source, nullptr, rest);
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;  // the source got shorter
        }
        done += n;
    }
    return 0;
}

// A FUSE file system has no rename that replaces nothing: the name is looked at first, since
// the Sort never renames over a file it has not put into the trash. Returns 0, or the errno of the
// step that failed (EEXIST where the name is taken).
int nameHidden(int folder, const char* hidden, const char* name)
{
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return renameat(folder, hidden, folder, name) == 0 ? 0 : errno;
}

// Returns 0, or the errno of the step that failed. A hidden copy of a batch waits for its name.
int copyOne(Shared& shared, const char* name)
{
    const runtime::UniqueFd source(openat(shared.from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (!source.valid() || fstat(source.get(), &status) != 0) {
        return errno;
    }
    const mode_t mode = status.st_mode & 07777;
    const QByteArray hidden = shared.naming.hidden ? hiddenName(name) : QByteArray();
    runtime::UniqueFd copy(
        shared.naming.hidden
            ? openat(shared.to, hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)
            : openat(shared.to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!copy.valid() || ((mode & shared.mask) != 0 && fchmod(copy.get(), mode) != 0)) {
        return errno;
    }
    if (const int error = copyData(shared, source.get(), copy.get(), status.st_size)) {
        return error;
    }
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(copy.get(), times) != 0) {
        return errno;
    }
    if (!shared.naming.hidden) {
        return linkat(copy.get(), "", shared.to, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    // A FUSE file system hands the data over at the close: it is whole only once that succeeds.
    if (const int error = copy.close()) {
        return error;
    }
    if (shared.naming.flushEvery != 0) {
        return 0;
    }
    return nameHidden(shared.to, hidden.constData(), name);
}

// Copies the names up to end.
void copyShare(Shared& shared, std::size_t end)
{
    for (std::size_t index; (index = shared.next++) < end;) {
        if (shared.error.load(std::memory_order_relaxed) != 0) {
            return;
        }
        if (const int error = copyOne(shared, shared.names[index].constData()); error != 0) {
            int none = 0;
            shared.error.compare_exchange_strong(none, error);
            return;
        }
    }
}

void copyInThreads(Shared& shared, std::size_t end, int threads)
{
    std::vector<std::jthread> others;
    for (int i = 1; i < threads; ++i) {
        others.emplace_back([&] { copyShare(shared, end); });
    }
    copyShare(shared, end);
}

// Returns 0, or the errno of the step that failed.
int syncStick(int folder, const char* name)
{
    const runtime::UniqueFd file(openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid() || syncfs(file.get()) != 0 || fsync(file.get()) != 0) {
        return errno;
    }
    return 0;
}

// Each batch copied by the threads under hidden names, flushed, then named in order.
void copyInBatches(Shared& shared, int threads)
{
    const std::size_t every = shared.naming.flushEvery;
    for (std::size_t first = 0; first < shared.names.size() && shared.error == 0; first += every) {
        const std::size_t end = std::min(shared.names.size(), first + every);
        copyInThreads(shared, end, threads);
        shared.next = end;  // each thread took one past the end on its way out
        if (shared.error != 0) {
            return;
        }
        if (const int error = syncStick(shared.to, hiddenName(shared.names[end - 1]).constData())) {
            shared.error = error;
            return;
        }
        for (std::size_t index = first; index < end; ++index) {
            const char* name = shared.names[index].constData();
            if (const int error = nameHidden(shared.to, hiddenName(name).constData(), name)) {
                shared.error = error;
                return;
            }
        }
    }
}

}  // namespace

double copyAtTheLimit(const QString& from, const QString& to, const std::vector<QByteArray>& names,
                      int threads, LimitNaming naming)
{
    const runtime::UniqueFd source = openFolder(from);
    const runtime::UniqueFd target = openFolder(to);
    Shared shared{source.get(), target.get(), runtime::creationMask(), names, naming};
    const Stopwatch watch;
    if (naming.hidden && naming.flushEvery != 0) {
        copyInBatches(shared, threads);
    } else {
        copyInThreads(shared, names.size(), threads);
    }
    const double ms = watch.ms();
    if (const int error = shared.error.load(); error != 0) {
        throw BenchError(
            u"cannot copy into %1: %2"_s.arg(to, QString::fromLocal8Bit(std::strerror(error))));
    }
    return ms;
}

double flushStick(const QString& folder, const QByteArray& name)
{
    const runtime::UniqueFd target = openFolder(folder);
    const Stopwatch watch;
    if (const int error = syncStick(target.get(), name.constData())) {
        throw BenchError(
            u"cannot flush %1: %2"_s.arg(folder, QString::fromLocal8Bit(std::strerror(error))));
    }
    return watch.ms();
}

}  // namespace bench
