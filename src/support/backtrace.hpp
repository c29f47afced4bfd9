#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// A trace of the calling stack, one frame per line, when TARNWICK_BACKTRACE is "1" and
// the platform can give one; nothing otherwise.
std::optional<std::string> capture_backtrace();

}  // namespace tarnwick
