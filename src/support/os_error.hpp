#pragma once

#include <string>

namespace tarnwick {

// The operating system's message for an error code, then " (os error N)".
std::string os_error_text(int code);

}  // namespace tarnwick
