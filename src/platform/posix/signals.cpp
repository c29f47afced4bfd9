/*
 * Ignores two signals so that a write to a closed pipe or beyond the file size limit returns an
 * error instead of ending the process.
 */
#include "support/signals.hpp"

#include <signal.h>

namespace tarnwick {

void ignore_write_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace tarnwick
