// Placeholder until the install-location guard lands.
#include "bin/updater/install_guard.hpp"

namespace tarnwick {

std::expected<GuardOutcome, RunError> check_install_location() { return GuardOutcome::proceed; }

}  // namespace tarnwick
