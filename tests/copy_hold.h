// A long Sort held part-way through the copy's test seam, so that a test acts while the sort is
// known to be in the middle of a file.
#pragma once

#include "form_fixture.h"
#include "runtime/files/copy/data_copy.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <mutex>

// Holds the copy into the file of this name once that much of it is copied, until released.
class CopyHold {
public:
    CopyHold(const QString& name, qint64 at)
    {
        runtime::testing::setCopyPieceHook(
            [this, name, at](const runtime::testing::CopyPiece& piece) {
                if (!piece.target.endsWith(u'\\' + name) || piece.copied < at) {
                    return;
                }
                std::unique_lock lock(mutex_);
                reached_ = true;
                released_.wait(lock, [this] { return released; });
            });
    }
    ~CopyHold()
    {
        release();
        runtime::testing::setCopyPieceHook({});
    }
    CopyHold(const CopyHold&) = delete;
    CopyHold& operator=(const CopyHold&) = delete;

    bool reached()
    {
        const std::lock_guard lock(mutex_);
        return reached_;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            released = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool reached_ = false;
    bool released = false;
};

// Starts the command and, inside it, once the copy is held, runs the body and lets the copy go on.
inline void runHeld(CopyHold& hold, const std::function<void()>& body,
                    const std::function<void()>& command)
{
    QTimer::singleShot(0, [&] {
        const auto goOn = qScopeGuard([&] { hold.release(); });
        QTRY_VERIFY(hold.reached());
        body();
    });
    command();
}

// Clicks the sort and, inside it, once the copy is held, runs the body and lets the copy go on.
inline void sortHeld(FormFixture& fixture, CopyHold& hold, const std::function<void()>& body)
{
    runHeld(hold, body, [&] { fixture.form().cmd1->click(); });
}
