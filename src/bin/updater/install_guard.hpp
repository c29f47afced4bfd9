#pragma once

#include <expected>

#include "support/run_error.hpp"

namespace tarnwick {

enum class GuardOutcome { proceed, declined };

// Warns and asks when the working directory is the user's Downloads folder. Fails only
// when the working directory cannot be read.
std::expected<GuardOutcome, RunError> check_install_location();

}  // namespace tarnwick
