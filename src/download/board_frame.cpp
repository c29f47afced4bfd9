#include "download/board_frame.hpp"

#include <algorithm>
#include <limits>

#include "text/text_cells.hpp"

namespace tarnwick {

std::size_t first_line_to_redraw(std::size_t drawn, std::size_t first_changed, std::size_t rows) {
    std::size_t first = std::min(first_changed, drawn);
    // The cursor sits on the row below the board, so rows - 1 lines can be reached above it.
    if (rows > 0 && drawn - first > rows - 1) first = drawn - (rows - 1);
    return first;
}

std::string board_frame(std::size_t rows_up, std::span<const std::string> lines,
                        std::size_t columns) {
    // Writing into the last column leaves terminals in different states (some wrap at
    // once), so a full-width line is cut one cell short.
    const std::size_t max_cells =
        columns == 0 ? std::numeric_limits<std::size_t>::max() : columns - 1;
    std::string out;
    // Each line starts at the row's first column. Moving up comes after that return, never
    // right before it: Wine's console drops a cursor-up that a carriage return follows.
    if (rows_up > 0) out += "\r\x1b[" + std::to_string(rows_up) + "A";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 || rows_up == 0) out += '\r';
        out += fit_to_cells(lines[i], max_cells);
        out += "\x1b[K\n";
    }
    return out;
}

}  // namespace tarnwick
