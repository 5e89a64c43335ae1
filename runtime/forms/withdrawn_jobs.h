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
    // Told the record of what the command did once its run has ended, for Ctrl+Z.
    using Recorded = std::function<void(std::shared_ptr<const UndoLog> log)>;

    // The program's one holder, which ends with the application and waits for the runs then.
    static WithdrawnJobs& instance();

    // Keeps the job, cancelled already, until its run ends.
    void keep(std::unique_ptr<CommandJob> job, Recorded recorded);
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
        Recorded recorded;
    };
    std::vector<Withdrawn> jobs_;
};

}  // namespace runtime
