#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Whether step tags are styled: a colour terminal with CLICOLOR not "0", or CLICOLOR_FORCE
// set to anything but "0". Pure: takes the facts it needs.
bool decide_colour(bool colour_terminal, std::optional<std::string_view> clicolor,
                   std::optional<std::string_view> clicolor_force);

// The decision for this process's standard output, taken once on first use.
bool stdout_styled();

// "[n/5]", bold and dim when styled.
std::string step_tag(int step, bool styled);

// The elapsed time as "3.46s", "250.00ms", "12.35µs" or "500.00ns".
std::string elapsed_text(std::chrono::nanoseconds elapsed);

// Writes the tag and the text (which begins with a space) as one line to standard output.
void print_step(int step, std::string_view text);

}  // namespace tarnwick
