#pragma once

#include <expected>

#include "support/run_error.hpp"

namespace tarnwick {

// Prints the "[5/5]" line and, when `start` is set, starts "Tarnwick.exe" without waiting
// for it. Fails with "Failed to launch game" caused by the platform's error.
std::expected<void, RunError> launch_game(bool start);

// Starts "Tarnwick.exe" without waiting for it and without a line of its own. Fails as
// launch_game does.
std::expected<void, RunError> start_game();

}  // namespace tarnwick
