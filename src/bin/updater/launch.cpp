// Placeholder until the game launch lands.
#include "bin/updater/launch.hpp"

#include "bin/updater/step_report.hpp"

namespace tarnwick {

std::expected<void, RunError> launch_game(bool start) {
    if (!start) {
        print_step(5, " 🚫 Game launch skipped (--start for launching the game after updating)");
        return {};
    }
    print_step(5, " 🚀 Launching game...");
    return std::unexpected(wrap_run_error("Failed to launch game", make_run_error("not available yet")));
}

}  // namespace tarnwick
