// The copy's test seam for one test: called after each piece of data, in the copying thread.
#pragma once

#include "runtime/files/copy/data_copy.h"

#include <QFile>
#include <QString>
#include <QThread>

#include <functional>
#include <utility>

// Sets the seam, called after each piece of data with the source's shown path, and takes it away
// however the test ends.
class AfterCopyPiece {
public:
    explicit AfterCopyPiece(std::function<void(const QString&)> hook)
    {
        runtime::testing::setCopyPieceHook([hook = std::move(hook)](const auto& piece) {
            if (piece.copied > 0) {
                hook(piece.source);
            }
        });
    }
    AfterCopyPiece(const AfterCopyPiece&) = delete;
    AfterCopyPiece& operator=(const AfterCopyPiece&) = delete;
    ~AfterCopyPiece() { runtime::testing::setCopyPieceHook({}); }
};

// For a hook that acts once a copy made beside it has its name: waits for the file, ten seconds
// at the most.
inline void awaitFile(const QString& path)
{
    for (int wait = 0; !QFile::exists(path) && wait < 1000; ++wait) {
        QThread::msleep(10);
    }
}
