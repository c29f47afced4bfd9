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
    if (rows_up > 0) out += "\x1b[" + std::to_string(rows_up) + "A";
    for (const auto& line : lines) {
        out += '\r';
        out += fit_to_cells(line, max_cells);
        out += "\x1b[K\n";
    }
    return out;
}

}  // namespace tarnwick
