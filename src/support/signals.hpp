#pragma once

namespace tarnwick {

// Makes writes fail as writes instead of ending the process: a write to a closed pipe
// (SIGPIPE) and a write over the file-size limit (SIGXFSZ) then return their errors, so a
// closed standard stream or `ulimit -f` ends the run with its exit status and the system's
// message. The game started later gets these signals back at their defaults. Windows has
// neither signal (such writes already fail there), so there it does nothing.
void ignore_write_signals();

}  // namespace tarnwick
