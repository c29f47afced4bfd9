#include "support/runtime.hpp"

namespace tarnwick {

// Windows has no batch policy for single threads; the default scheduling stays.
void schedule_as_batch_thread() {}

}  // namespace tarnwick
