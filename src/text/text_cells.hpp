#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// How many terminal cells a character takes: 0 for combining marks and other zero-width
// characters, 2 for East Asian wide characters and emoji, otherwise 1. Where terminals
// disagree the larger figure is taken, so a line is cut early rather than wrapped.
std::size_t cell_width(char32_t code_point);

// The text as it may go onto one terminal row: control characters (which would move the
// cursor or start an escape sequence) and invalid UTF-8 become U+FFFD, and the text is cut
// before the first character that would not fit in `max_cells` cells.
std::string fit_to_cells(std::string_view text, std::size_t max_cells);

// The cells the text takes once fitted without a limit.
std::size_t text_cells(std::string_view text);

}  // namespace tarnwick
