#include "bin/updater/step_report.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/environment.hpp"
#include "support/report_output.hpp"
#include "support/terminal.hpp"

namespace tarnwick {

namespace {

// `whole` units and `rest` of `unit` parts below them, with two decimals: the third and
// later decimals are cut and round the second one half up; a carry stays in this unit.
std::string two_decimals(std::uint64_t whole, std::uint64_t rest, std::uint64_t unit,
                         const char* suffix) {
    const std::uint64_t hundredth = unit / 100;
    std::uint64_t fraction = rest / hundredth;
    if ((rest % hundredth) * 2 >= hundredth) ++fraction;
    if (fraction == 100) {
        ++whole;
        fraction = 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%02llu%s", static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(fraction), suffix);
    return text;
}

}  // namespace

bool decide_colour(bool colour_terminal, std::optional<std::string_view> clicolor,
                   std::optional<std::string_view> clicolor_force) {
    if (clicolor_force && *clicolor_force != "0") return true;
    return colour_terminal && clicolor != "0";
}

bool stdout_styled() {
    static const bool styled = decide_colour(
        is_colour_terminal(StdStream::out), environment("CLICOLOR"), environment("CLICOLOR_FORCE"));
    return styled;
}

std::string step_tag(int step, bool styled) {
    std::string tag = "[" + std::to_string(step) + "/5]";
    if (!styled) return tag;
    return "\x1b[1m\x1b[2m" + tag + "\x1b[0m";
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    const std::uint64_t ns = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
    constexpr std::uint64_t second = 1'000'000'000, milli = 1'000'000, micro = 1'000;
    if (ns >= second) return two_decimals(ns / second, ns % second, second, "s");
    if (ns >= milli) return two_decimals(ns / milli, ns % milli, milli, "ms");
    if (ns >= micro) return two_decimals(ns / micro, ns % micro, micro, "\u00b5s");
    return two_decimals(ns, 0, 100, "ns");
}

void print_step(int step, std::string_view text) {
    std::string line = step_tag(step, stdout_styled());
    line += text;
    line += '\n';
    // A step line stands on its own: what was gathered goes out with it, at once.
    print_stdout(line);
    flush_stdout();
}

}  // namespace tarnwick
