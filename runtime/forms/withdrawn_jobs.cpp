// A withdrawn run's end is heard on the UI thread, where a failure it met after the cancel is
// logged and its end handed on.
#include "withdrawn_jobs.h"

#include "error_report.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace runtime {

WithdrawnJobs& WithdrawnJobs::instance()
{
    static QPointer<WithdrawnJobs> holder;
    if (!holder) {
        holder = new WithdrawnJobs(QCoreApplication::instance());
    }
    return *holder;
}

WithdrawnJobs::WithdrawnJobs(QObject* parent) : QObject(parent) {}

void WithdrawnJobs::keep(std::unique_ptr<CommandJob> job, OnEnd onEnd)
{
    CommandJob* kept = job.get();
    jobs_.push_back({std::move(job), std::move(onEnd)});
    connect(kept, &CommandJob::finished, this, [this, kept] { ended(kept); });
    if (!kept->isRunning()) {
        ended(kept);  // its run ended while it was handed over
    }
}

bool WithdrawnJobs::anyRunning() const
{
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const Withdrawn& withdrawn) { return withdrawn.job->isRunning(); });
}

void WithdrawnJobs::ended(CommandJob* job)
{
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [job](const Withdrawn& withdrawn) {
        return withdrawn.job.get() == job;
    });
    if (found == jobs_.end()) {
        return;
    }
    Withdrawn withdrawn = std::move(*found);
    jobs_.erase(found);
    withdrawn.job->wait();
    if (const std::optional<RuntimeError> failure = withdrawn.job->failure()) {
        logFailure(*failure, withdrawn.job->kind());
    }
    // A box it opens (a take-back's refusals) is answered before a command waiting for this
    // one begins.
    if (withdrawn.onEnd) {
        withdrawn.onEnd(*withdrawn.job);
    }
    if (jobs_.empty()) {
        Q_EMIT allEnded();
    }
}

}  // namespace runtime
