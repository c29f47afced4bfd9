#pragma once

#include <expected>

#include "support/run_error.hpp"

namespace tarnwick {

// Prints the "[5/5]" line and, when `start` is set, starts "Tarnwick.exe" without waiting
// for it. Fails with "Failed to launch game" caused by the platform's error.
std::expected<void, RunError> launch_game(bool start);

}  // namespace tarnwick
