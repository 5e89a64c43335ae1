// How deep the program is in event handlers: a handler may raise events of its own, and only
// the outermost one is guarded by the dispatch point.
#pragma once

#include <utility>

namespace runtime {

// A handler may raise events of its own, by writing to a control; their handlers run inside it
// and their errors reach its trap, so only the outermost handler is guarded.
class HandlerDepth {
public:
    HandlerDepth() { ++depth(); }
    ~HandlerDepth() { --depth(); }
    HandlerDepth(const HandlerDepth&) = delete;
    HandlerDepth& operator=(const HandlerDepth&) = delete;
    static bool isOutermost() { return depth() == 1; }

    // While a modal box runs its own event loop, the events it delivers (a tick) come from no
    // handler: they are outermost again, and guarded as any other.
    class Suspended {
    public:
        Suspended() : saved_(std::exchange(depth(), 0)) {}
        ~Suspended() { depth() = saved_; }
        Suspended(const Suspended&) = delete;
        Suspended& operator=(const Suspended&) = delete;

    private:
        int saved_;
    };

    // While a long command runs its own event loop, no other handler may run: the events it
    // delivers reach no handler and are dropped, never kept for later.
    class Held {
    public:
        Held() { ++held(); }
        ~Held() { --held(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };
    static bool areHeld() { return held() > 0; }

private:
    static int& depth()
    {
        static int value = 0;
        return value;
    }
    static int& held()
    {
        static int value = 0;
        return value;
    }
};

}  // namespace runtime
