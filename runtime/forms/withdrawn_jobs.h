// Commands the window went on without: each was cancelled while its run was stuck in a call a
// server did not answer, and is kept here until that call returns and the run has ended.
#pragma once

#include "runtime/files/sort/command_job.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace runtime {

class WithdrawnJobs : public QObject {
    Q_OBJECT

public:
    // Told of the command's end once its run has ended: the record of what it did, for Ctrl+Z,
    // or the files a take-back left as they were.
    using OnEnd = std::function<void(const CommandJob& job)>;

    // The program's one holder, which ends with the application and waits for the runs then.
    static WithdrawnJobs& instance();

    // Keeps the job, cancelled already, until its run ends.
    void keep(std::unique_ptr<CommandJob> job, OnEnd onEnd);
    bool empty() const { return jobs_.empty(); }
    // Whether a run kept here is still going (its end may not have been heard yet).
    bool anyRunning() const;

Q_SIGNALS:
    // The last run withdrawn has ended.
    void allEnded();

private:
    explicit WithdrawnJobs(QObject* parent);
    void ended(CommandJob* job);

    struct Withdrawn {
        std::unique_ptr<CommandJob> job;
        OnEnd onEnd;
    };
    std::vector<Withdrawn> jobs_;
};

}  // namespace runtime
