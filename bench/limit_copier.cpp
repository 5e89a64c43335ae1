// The limit copier: one loop of system calls a file, run by several threads over shared names.
#include "limit_copier.h"

#include "bench_support.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/unique_fd.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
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
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> sharingRefused = false;     // FICLONE said no once: copies go in the kernel
    std::atomic<bool> kernelCopyRefused = false;  // so did copy_file_range: they go by sendfile
    std::atomic<int> error = 0;                   // the first failure's errno; stops every thread
};

// Returns 0, or the errno of the step that failed.
int copyOne(Shared& shared, const char* name)
{
    const runtime::UniqueFd source(openat(shared.from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (!source.valid() || fstat(source.get(), &status) != 0) {
        return errno;
    }
    const mode_t mode = status.st_mode & 07777;
    const runtime::UniqueFd copy(openat(shared.to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!copy.valid() || ((mode & shared.mask) != 0 && fchmod(copy.get(), mode) != 0)) {
        return errno;
    }
    bool whole = false;
    if (!shared.sharingRefused.load(std::memory_order_relaxed)) {
        whole = ioctl(copy.get(), FICLONE, source.get()) == 0;
        if (!whole &&
            (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY)) {
            shared.sharingRefused.store(true, std::memory_order_relaxed);
        }
    }
    for (off_t done = 0; !whole && done < status.st_size;) {
        const auto rest = static_cast<std::size_t>(status.st_size - done);
        ssize_t n = -1;
        if (!shared.kernelCopyRefused.load(std::memory_order_relaxed)) {
            n = copy_file_range(source.get(), nullptr, copy.get(), nullptr, rest, 0);
            if (n < 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == EINVAL)) {
                shared.kernelCopyRefused.store(true, std::memory_order_relaxed);
            }
        }
        // Between file systems that refuse it, the pages still go from one to the other in the
        // kernel, with no buffer of ours between.
        if (shared.kernelCopyRefused.load(std::memory_order_relaxed)) {
            n = sendfile(copy.get(), source.get(), nullptr, rest);
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;  // the source got shorter
        }
        done += n;
    }
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(copy.get(), times) != 0 ||
        linkat(copy.get(), "", shared.to, name, AT_EMPTY_PATH) != 0) {
        return errno;
    }
    return 0;
}

void copyShare(Shared& shared)
{
    for (std::size_t index; (index = shared.next++) < shared.names.size();) {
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

}  // namespace

double copyAtTheLimit(const QString& from, const QString& to, const std::vector<QByteArray>& names,
                      int threads)
{
    const runtime::UniqueFd source = openFolder(from);
    const runtime::UniqueFd target = openFolder(to);
    Shared shared{source.get(), target.get(), runtime::creationMask(), names};
    const Stopwatch watch;
    {
        std::vector<std::jthread> others;
        for (int i = 1; i < threads; ++i) {
            others.emplace_back([&] { copyShare(shared); });
        }
        copyShare(shared);
    }
    const double ms = watch.ms();
    if (const int error = shared.error.load(); error != 0) {
        throw BenchError(
            u"cannot copy into %1: %2"_s.arg(to, QString::fromLocal8Bit(std::strerror(error))));
    }
    return ms;
}

}  // namespace bench
