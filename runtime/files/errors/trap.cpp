// Trap and retry over a list of steps.
#include "runtime/files/errors/trap.h"

namespace runtime {

bool runTrapped(std::span<const Step> steps, const Trap& trap)
{
    for (const Step& step : steps) {
        for (;;) {
            try {
                step();
                break;
            } catch (const RuntimeError& error) {
                if (trap(error) == TrapAnswer::End) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace runtime
