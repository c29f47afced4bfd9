#include <sched.h>

#include "support/runtime.hpp"

namespace tarnwick {

void schedule_as_batch_thread() {
    // Linux applies the policy to the calling thread alone. Failure only keeps the default.
    sched_param param{};
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_BATCH, &param);
}

}  // namespace tarnwick
