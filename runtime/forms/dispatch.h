// The one dispatch point every event handler is entered through: an error a handler lets
// through becomes the top-level report, and then the program ends.
#pragma once

#include "error_report.h"
#include "handler_depth.h"
#include "runtime/files/errors/runtime_error.h"

#include <QObject>

#include <exception>
#include <utility>

namespace runtime {

template <typename Handler>
void dispatch(Handler&& handler)
{
    if (HandlerDepth::areHeld()) {
        return;
    }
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
        reportAndEnd(RuntimeError(ErrorNumber::Internal, QString::fromLocal8Bit(error.what()),
                                  Refusal::Unexpected));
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
