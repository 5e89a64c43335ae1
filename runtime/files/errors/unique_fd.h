// An owned file descriptor: closed on every path out of the scope that holds it, and closed
// explicitly, with the outcome checked, wherever that outcome matters.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace runtime {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // No assignment: replacing an open descriptor would close it without a look at the outcome.
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    // Only closes here when an earlier failure is already on its way to the caller; that failure
    // is the one to report, so this close's outcome is moot.
    ~UniqueFd()
    {
        if (fd_ >= 0) {
            static_cast<void>(::close(fd_));
        }
    }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes the descriptor and returns 0, or the errno close() failed with. Written data can
    // fail to reach the file only now (NFS, quotas), so callers that wrote must look at it.
    // EINTR is not retried: Linux has released the descriptor by then, and it may be reused.
    [[nodiscard]] int close() noexcept
    {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0 || ::close(fd) == 0) {
            return 0;
        }
        return errno;
    }

private:
    int fd_ = -1;
};

}  // namespace runtime
