// A read lease on a copy's source: the kernel's word that no other program writes to the file.
#pragma once

namespace runtime {

// A read lease (fcntl F_SETLEASE) on an open file. It is granted only while no program has the
// file open for writing (a writable mapping included), and any program that opens it for writing
// or truncates it breaks the lease, whatever the file system keeps of times. It is the owner's
// (or root's) to take; elsewhere held() is false and the caller has to compare contents instead,
// as it has where the file system's leases count for nothing (FileSystemKind::seesEveryLease).
//
// A break is answered at once: the process's SIGIO handler gives up every broken lease, so the
// program that opened the file waits microseconds, not the kernel's 45 s lease-break time, and
// intact() tells from then on that the file may have been written.
class SourceLease {
public:
    // Takes a lease on fd, which must be open for reading only, where the kernel grants one.
    explicit SourceLease(int fd);
    ~SourceLease();
    SourceLease(SourceLease&& other) noexcept;
    SourceLease& operator=(SourceLease&&) = delete;
    SourceLease(const SourceLease&) = delete;
    SourceLease& operator=(const SourceLease&) = delete;

    // Whether the lease was granted.
    bool held() const { return slot_ >= 0; }
    // Whether it was granted and nobody has opened the file for writing since, as the kernel
    // tells.
    bool intact() const;
    // The same, asking the kernel only once the SIGIO handler has given up some lease since this
    // one was taken: for a check between pieces of a copy. It may say true while a writer still
    // waits for the handler; that writer has written nothing yet.
    bool seemsIntact() const;
    // Takes the descriptor out of the SIGIO handler's reach before it is closed, which ends the
    // lease.
    void release();
    // Gives the lease up now, the file staying open: for a file system where it counts for
    // nothing. False, with errno set and the lease still held, where the kernel refuses.
    [[nodiscard]] bool end();

private:
    int fd_ = -1;
    int slot_ = -1;  // where the SIGIO handler finds the descriptor; -1 without a lease
    unsigned breaksBefore_ = 0;
};

}  // namespace runtime
