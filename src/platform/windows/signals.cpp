#include "support/signals.hpp"

namespace tarnwick {

// Windows has no SIGPIPE or SIGXFSZ: such writes fail with their errors already.
void ignore_write_signals() {}

}  // namespace tarnwick
