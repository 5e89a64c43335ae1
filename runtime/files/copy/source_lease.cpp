// Read leases, and the SIGIO handler that answers their breaks. The handler reaches the leased
// descriptors through a fixed table of atomics, the one thing a signal handler may safely read.
// The kernel sends a lease's SIGIO to the thread that took the lease, which may have ended by the
// time the lease breaks: each lease's signals are turned to the whole process as it is taken, so
// the handler runs in whatever thread is at hand and gives up every broken lease of the table.
#include "runtime/files/copy/source_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

namespace runtime {
namespace {

// More than a command ever holds at once; without a free slot a source goes without a lease.
constexpr int kSlots = 1024;
// A leased descriptor plus one; 0 is a free slot, as static storage starts.
std::atomic<int> leasedFds[kSlots];
// How many leases the handler has given up, counted before it gives them up.
std::atomic<unsigned> breaksAnswered;
// How many threads are in the handler now: a slot freed while one is may still be read by it.
std::atomic<int> handlersRunning;

// A broken lease reads as F_UNLCK while its break is pending; giving it up lets the writer in.
// An intact lease reads as F_RDLCK and is left alone, so a descriptor reused under a stale slot
// value loses nothing.
void onLeaseBreak(int)
{
    const int saved = errno;
    handlersRunning.fetch_add(1);
    for (std::atomic<int>& slot : leasedFds) {
        const int fd = slot.load() - 1;
        if (fd >= 0 && ::fcntl(fd, F_GETLEASE) == F_UNLCK) {
            breaksAnswered.fetch_add(1);
            static_cast<void>(::fcntl(fd, F_SETLEASE, F_UNLCK));  // gone already: nothing to do
        }
    }
    handlersRunning.fetch_sub(1);
    errno = saved;
}

// SIGIO's default ends the process, so no lease is taken without the handler. A program that
// handles SIGIO itself keeps its handler, and its copies go without leases.
bool breaksAreAnswered()
{
    static const bool installed = [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL) {
            return false;
        }
        struct sigaction ours {};
        ours.sa_handler = onLeaseBreak;
        ours.sa_flags = SA_RESTART;
        sigemptyset(&ours.sa_mask);
        return ::sigaction(SIGIO, &ours, nullptr) == 0;
    }();
    return installed;
}

int claimSlot(int fd)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        int free = 0;
        if (leasedFds[slot].compare_exchange_strong(free, fd + 1, std::memory_order_acq_rel)) {
            return slot;
        }
    }
    return -1;
}

// A handler running in another thread may have read the slot just before it was freed: the
// descriptor stays open until that handler is done, so that it never gives up a lease another
// thread takes meanwhile on a descriptor of the same number. Handlers are short, and one that
// starts after the slot is free no longer sees it.
void freeSlot(int slot)
{
    leasedFds[slot].store(0);
    while (handlersRunning.load() != 0) {
        std::this_thread::yield();
    }
}

}  // namespace

SourceLease::SourceLease(int fd) : fd_(fd)
{
    if (!breaksAreAnswered()) {
        return;
    }
    // In the table before the lease exists, so that no break can pass unanswered. A break
    // arriving in between costs at worst a lease given up too early, which only fails a copy.
    const int slot = claimSlot(fd);
    if (slot < 0) {
        return;
    }
    breaksBefore_ = breaksAnswered.load();
    // EAGAIN: a program has the file open for writing; EACCES: not ours to lease; EINVAL: a
    // file system without leases. In every case the copy compares contents instead.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        freeSlot(slot);
        return;
    }
    // Without an owner that outlives this thread, a break would reach nobody and the writer
    // would wait the kernel's whole lease-break time: such a lease is given up at once.
    static const pid_t self = ::getpid();  // the program starts no copies in a forked child
    const f_owner_ex process{F_OWNER_PID, self};
    if (::fcntl(fd, F_SETOWN_EX, &process) != 0) {
        static_cast<void>(::fcntl(fd, F_SETLEASE, F_UNLCK));
        freeSlot(slot);
        return;
    }
    slot_ = slot;
}

SourceLease::~SourceLease()
{
    release();
}

// Closing the descriptor ends the lease: one system call less a file than ending it here.
void SourceLease::release()
{
    if (slot_ >= 0) {
        freeSlot(std::exchange(slot_, -1));
    }
}

bool SourceLease::end()
{
    if (slot_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_UNLCK) != 0) {
        return false;
    }
    release();
    return true;
}

SourceLease::SourceLease(SourceLease&& other) noexcept
    : fd_(other.fd_), slot_(std::exchange(other.slot_, -1)), breaksBefore_(other.breaksBefore_)
{
}

bool SourceLease::intact() const
{
    return slot_ >= 0 && ::fcntl(fd_, F_GETLEASE) == F_RDLCK;
}

bool SourceLease::seemsIntact() const
{
    return slot_ >= 0 && (breaksAnswered.load() == breaksBefore_ || intact());
}

}  // namespace runtime
