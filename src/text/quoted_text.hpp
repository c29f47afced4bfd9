#pragma once

#include <string>
#include <string_view>

namespace tarnwick::json {

// The text in double quotes as an error message shows it: a quote or backslash gets a
// backslash, NUL, tab, line feed and carriage return become \0 \t \n \r, and every other
// code point that does not print on its own (controls, format characters, separators but
// the space, unassigned ones, combining marks) becomes \u{hex}. `utf8` must be valid UTF-8.
std::string quote_text(std::string_view utf8);

}  // namespace tarnwick::json
