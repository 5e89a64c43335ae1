// What a long copy tells whoever waits for it, and how it learns that it is to stop.
#pragma once

#include <QtGlobal>

namespace runtime {

// Thrown out of a copy whose watch asked it to stop. It is no error: the copy leaves nothing
// behind, as a failed one, and the caller ends its command the way it ends it after a failure.
struct CopyCancelled {};

// A copy asks its watch before each piece whether to go on, and tells it after each piece how
// far it has got. Both are called in the copying thread.
class CopyWatch {
public:
    // The bytes of the current file copied so far (its size once it is done).
    virtual void copied(qint64 bytes) = 0;
    // True abandons the copy with CopyCancelled.
    virtual bool stopRequested() const = 0;

protected:
    ~CopyWatch() = default;
};

}  // namespace runtime
