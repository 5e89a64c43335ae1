// Trap and retry: a handler's steps run in order, and a failure goes to the handler's trap,
// which may run the failed step again.
#pragma once

#include "runtime/files/errors/runtime_error.h"

#include <functional>
#include <span>

namespace runtime {

enum class TrapAnswer { Retry, End };

using Step = std::function<void()>;
using Trap = std::function<TrapAnswer(const RuntimeError&)>;

// Runs the steps in order. When one fails, the trap decides: Retry runs that step again and
// then the ones after it; End stops there. Returns whether every step ran.
bool runTrapped(std::span<const Step> steps, const Trap& trap);

}  // namespace runtime
