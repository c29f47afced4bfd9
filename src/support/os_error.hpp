#pragma once

#include <string>

namespace tarnwick {

// An operating-system error code as the system describes it, followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace tarnwick
