#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/progress_board.hpp"

namespace tarnwick {

// What a line shows at one moment.
struct LineView {
    std::chrono::seconds elapsed{0};
    std::uint64_t position = 0;
    std::uint64_t length = 1;
    std::string_view text;
};

// Fills the style's template: {elapsed_precise}, {bar:N} and {msg}; any other placeholder
// shows nothing, and text outside braces is copied as it stands.
std::string render_line(const LineStyle& style, const LineView& line);

// Whole seconds as HH:MM:SS with the hours taken modulo 24, after "Nd " from one day on.
std::string elapsed_precise(std::chrono::seconds elapsed);

// A bar `width` cells wide from the characters "filled, heads..., empty" (one character
// each). The head is drawn only on a partly filled bar.
std::string render_bar(std::string_view bar_chars, std::size_t width, std::uint64_t position,
                       std::uint64_t length);

}  // namespace tarnwick
