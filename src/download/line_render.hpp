#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/progress_board.hpp"
#include "support/byte_size.hpp"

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


// The time a transfer still needs: "3 s left", "1 min left", "2 h 5 min left" (seconds
// under a minute, then minutes to the nearest).
std::string time_left(std::chrono::seconds left);

// What a line counting bytes shows at one moment.
struct ByteCount {
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;             // none: not known
    std::optional<std::uint64_t> bytes_per_second;  // none: not measured yet
};

// The figures of a line counting bytes, joined by " · ": "1.2 GiB of 4.0 GiB · 48 MiB/s ·
// 1 min left". Without a total, the bytes and the speed; the time left only with both.
std::string byte_figures(const ByteCount& count);

}  // namespace tarnwick
