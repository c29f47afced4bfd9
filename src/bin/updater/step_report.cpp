// Placeholder until the step report lands.
#include "bin/updater/step_report.hpp"

#include "support/terminal.hpp"

namespace tarnwick {

bool decide_colour(bool, std::optional<std::string_view>, std::optional<std::string_view>) {
    return false;
}
bool stdout_styled() { return false; }
std::string step_tag(int step, bool) { return "[" + std::to_string(step) + "/5]"; }
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    return std::to_string(elapsed.count()) + "ns";
}
void print_step(int step, std::string_view text) {
    write_stdout(step_tag(step, stdout_styled()) + std::string{text} + "\n");
}

}  // namespace tarnwick
