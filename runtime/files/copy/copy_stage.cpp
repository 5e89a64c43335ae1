// The checks of a copy's steps.
#include "runtime/files/copy/copy_stage.h"

#include "runtime/files/errors/runtime_error.h"

namespace runtime {

void CopyStage::putOnDevice(bool endsBatch, const QString& shownTarget)
{
    if (!awaitsFlush()) {
        throw RuntimeError(ErrorNumber::Internal, shownTarget, Refusal::StepOutOfOrder);
    }
    // Changed only after the check, so a refused call leaves both the stage and the batch mark as
    // they were.
    stage_ = Stage::OnDevice;
    endsBatch_ = endsBatch;
}

void CopyStage::checkNameable(const QString& shownTarget) const
{
    // awaitsFlush() turns false at OnDevice, so Named needs its own test against a second naming.
    if (stage_ == Stage::Named || awaitsFlush()) {
        throw RuntimeError(ErrorNumber::Internal, shownTarget, Refusal::StepOutOfOrder);
    }
}

}  // namespace runtime
