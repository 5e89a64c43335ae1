// Work done on a worker thread whose result the UI thread collects once a watcher says it is done.
// The result is not carried in the future itself: taking it out resets the future, and the
// worker's promise, let go of after that, would then report it finished a second time.
#pragma once

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

template <typename Result>
class WorkerHandover {
public:
    // Runs work on the global pool; watcher reports finished once its result can be taken.
    template <typename Work>
    static std::shared_ptr<WorkerHandover> start(QFutureWatcher<void>* watcher, Work work)
    {
        auto handover = std::make_shared<WorkerHandover>();
        auto promise = std::make_shared<QPromise<void>>();
        watcher->setFuture(promise->future());
        QThreadPool::globalInstance()->start([promise, handover, work = std::move(work)]() mutable {
            promise->start();
            Result result = work();
            {
                const std::lock_guard lock(handover->mutex_);
                handover->result_ = std::move(result);
            }
            promise->finish();
        });
        return handover;
    }

    // The result, once; nothing for work cancelled, which no one waits for.
    std::optional<Result> take()
    {
        std::optional<Result> result;
        const std::lock_guard lock(mutex_);
        result.swap(result_);
        return result;
    }

private:
    std::mutex mutex_;
    std::optional<Result> result_;
};

}  // namespace runtime
