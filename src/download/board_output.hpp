#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "download/board_ticker.hpp"
#include "download/progress_board.hpp"
#include "support/terminal.hpp"

namespace tarnwick {

// Where a board draws and what it knows of the terminal and the time. The program's board
// draws on standard error; tests hand in their own.
struct BoardOutput {
    // Takes each redraw whole; an empty function draws nothing at all.
    std::function<void(std::string_view)> write;
    std::function<TerminalSize()> size;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Starts calling `tick` every so often until the returned ticker goes; called once, when
    // a line first counts bytes. Empty: the board never ticks.
    std::function<std::unique_ptr<BoardTicker>(std::function<void()> tick)> start_ticker;
};

// How often the lines that count bytes are redrawn: often enough that their clock moves on
// each second within a quarter of one.
inline constexpr std::chrono::milliseconds board_tick_interval{250};

// The board drawing on standard error when it is a terminal, on nothing otherwise.
BoardOutput standard_error_output();

// A board drawing on `output`.
std::shared_ptr<DownloadBoard> create_board(BoardOutput output);

}  // namespace tarnwick
