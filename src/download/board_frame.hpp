#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tarnwick {

// The first of the board's lines that a redraw rewrites: the first line changed since the
// last redraw (or the first new one, `drawn` when none changed), moved down so that the
// cursor never has to climb above the top of a terminal `rows` high (0: unknown). Lines
// that have scrolled off the screen keep what they showed last.
std::size_t first_line_to_redraw(std::size_t drawn, std::size_t first_changed, std::size_t rows);

// The bytes of one redraw, written with the cursor at the start of the row below the lines
// drawn last time: up `rows_up` rows, then each line rewritten on its own row with the rest of
// the row cleared, leaving the cursor at the start of the row below the last line. Lines are
// cut to leave the terminal's last column free (`columns` 0: unknown, nothing is cut), so
// that no line wraps onto a second row.
std::string board_frame(std::size_t rows_up, std::span<const std::string> lines,
                        std::size_t columns);

}  // namespace tarnwick
