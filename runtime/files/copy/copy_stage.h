// Where a copy is on its way to the target's name: a value that only moves forward, moved by the
// copy layer alone.
#pragma once

#include <QString>

#include <vector>

namespace runtime {

struct PreparedCopy;
class CopyMaker;
class FileOperations;
void flushBeforeNaming(const std::vector<PreparedCopy*>& copies);

// The stages of a copy, each step checking the one before:
//
//              putOnDevice()                name()
//     Made ────────────────────▶ OnDevice ──────────▶ Named
//       │   (a file system that keeps names           ▲
//       │    loosely: only this way)                  │
//       └─────────────────────────────────────────────┘
//                name() (any other file system)
//
// Made: whole in its unnamed or hidden file, checked against its source, its name not given.
// OnDevice: its data flushed to the device, alone or with a batch. Named: under the target's
// name. A step out of this order is the program's own fault (error 51), never a copy named on a
// stick before its data is there.
class CopyStage {
public:
    enum class Stage { Made, OnDevice, Named };

    explicit CopyStage(bool flushBeforeNaming) : flushBeforeNaming_(flushBeforeNaming) {}
    CopyStage(const CopyStage&) = delete;
    CopyStage& operator=(const CopyStage&) = delete;

    Stage stage() const { return stage_; }
    // Is to be flushed to its device before it takes its name, and is not yet.
    bool awaitsFlush() const { return flushBeforeNaming_ && stage_ == Stage::Made; }
    // The name it gets is to be confirmed by its folder's listing: its file system may store
    // another (the same file systems that need the flush).
    bool confirmsName() const { return flushBeforeNaming_; }
    // The last of the copies flushed together, or one flushed alone or with no flush: once it
    // has its name, the names given since the last confirmation are looked for.
    bool endsBatch() const { return endsBatch_; }
    bool isNamed() const { return stage_ == Stage::Named; }

private:
    friend class CopyMaker;
    friend class FileOperations;
    friend void flushBeforeNaming(const std::vector<PreparedCopy*>& copies);

    // Made to OnDevice, as the end of its batch or not. Throws RuntimeError 51 from any other
    // stage, or where the copy needs no flush.
    void putOnDevice(bool endsBatch, const QString& shownTarget);
    // Gives the copy its name by give(), from OnDevice, or from Made where no flush is needed;
    // throws RuntimeError 51 before give() is called otherwise. To Named where give() returns
    // true; as it was where give() returns false (the name taken) or throws.
    template <typename Give>
    bool name(const QString& shownTarget, Give give)
    {
        checkNameable(shownTarget);
        if (!give()) {
            return false;
        }
        stage_ = Stage::Named;
        return true;
    }
    void checkNameable(const QString& shownTarget) const;

    bool flushBeforeNaming_;
    Stage stage_ = Stage::Made;
    bool endsBatch_ = true;
};

}  // namespace runtime
