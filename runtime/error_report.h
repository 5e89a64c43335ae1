// The one dispatch point every event handler is entered through: an error a handler lets
// through becomes the top-level report, and then the program ends.
#pragma once

#include "runtime_error.h"

#include <QObject>

#include <utility>

namespace runtime {

// The report's message box: the error's number and description, stop icon, the application
// title. It does not end the program; reportAndEnd does.
void showErrorReport(const RuntimeError& error);
[[noreturn]] void reportAndEnd(const RuntimeError& error);

// A handler may raise events of its own, by writing to a control; their handlers run inside it
// and their errors reach its trap, so only the outermost handler is guarded here.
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

private:
    static int& depth();
};

template <typename Handler>
void dispatch(Handler&& handler)
{
    const HandlerDepth entered;
    if (!HandlerDepth::isOutermost()) {
        std::forward<Handler>(handler)();
        return;
    }
    try {
        std::forward<Handler>(handler)();
    } catch (const RuntimeError& error) {
        reportAndEnd(error);
    } catch (const std::exception& error) {
        reportAndEnd(RuntimeError(ErrorNumber::Internal, QString::fromLocal8Bit(error.what())));
    }
}

// Connects a signal to a handler of the receiver through the dispatch point.
template <typename Sender, typename Signal, typename Receiver>
QMetaObject::Connection connectHandler(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)())
{
    return QObject::connect(sender, signal, receiver,
                            [receiver, handler] { dispatch([&] { (receiver->*handler)(); }); });
}

}  // namespace runtime
