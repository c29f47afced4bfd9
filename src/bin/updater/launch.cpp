#include "bin/updater/launch.hpp"

#include "bin/updater/step_report.hpp"
#include "support/open_files.hpp"
#include "support/process.hpp"

namespace tarnwick {

std::expected<void, RunError> launch_game(bool start) {
    if (!start) {
        print_step(5, " 🚫 Game launch skipped (--start for launching the game after updating)");
        return {};
    }
    print_step(5, " 🚀 Launching game...");
    return start_game();
}

std::expected<void, RunError> start_game() {
    // The game starts with the limit of open files the updater itself was given.
    restore_open_file_limit();
    auto started = start_program("Tarnwick.exe");
    if (!started) {
        return std::unexpected(
            wrap_run_error("Failed to launch game", make_run_error(std::move(started.error()))));
    }
    return {};
}

}  // namespace tarnwick
