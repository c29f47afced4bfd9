#pragma once

#include <string_view>

namespace tarnwick {

// Whether a pipe of this name is the terminal of an msys or cygwin terminal emulator
// (mintty and the like): such a name holds "-pty" together with "msys-" or "cygwin-", as in
// "\msys-1888ae32e00d56aa-pty0-to-master".
bool is_msys_pty_pipe_name(std::string_view name);

}  // namespace tarnwick
