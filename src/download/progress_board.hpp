#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

// How a file's line is drawn: "[{elapsed_precise}] 📦 {bar:40} {msg}" with "█▒░".
struct LineStyle {
    std::string template_text;
    std::string bar_chars;
};

// The style of the download step's lines; every line gets its own copy.
LineStyle file_line_style();

// One file's line on the board. Shared by the board and the file's task; any thread may
// change it.
class FileLine {
  public:
    virtual ~FileLine() = default;
    // Replaces the text and redraws (subject to the board's limiter).
    virtual void set_text(std::string text) = 0;
    // Fills the bar, sets the text and forces a redraw.
    virtual void complete(std::string text) = 0;
    // Sets the text, leaves the bar where it is and forces a redraw.
    virtual void fail(std::string text) = 0;

    // Shows the line in bytes from now until its next text or its end: the bar fills with the
    // bytes of `total`, the figures follow the text ("data/world.pak  1.2 GiB of 4.0 GiB ·
    // 48 MiB/s · 1 min left", with `phase` and ": " before them unless it is empty) and the
    // clock keeps running. `done` bytes are there already (kept from an earlier attempt):
    // they count in the position, not in the speed. Without a total, the bytes and the
    // speed only. A line that is not drawn ignores it.
    virtual void count_bytes(std::string /*phase*/, std::uint64_t /*done*/,
                             std::optional<std::uint64_t> /*total*/) {}
    // Adds bytes to the count. Only stores a number, so that it can be called for every
    // block of a body, from any thread; the board shows it at its next tick.
    virtual void add_bytes(std::uint64_t /*bytes*/) {}
};

// The group of file lines drawn together on standard error. Draws nothing at all when
// standard error is not a terminal. Lines are never cleared. While a line counts bytes, a
// ticker of the board's own (started by the first such line, stopped when the board goes)
// redraws it so that its clock and figures move between its changes.
class DownloadBoard {
  public:
    virtual ~DownloadBoard() = default;
    static std::shared_ptr<DownloadBoard> create();
    // Appends a line in progress with the given text, its elapsed time starting now.
    virtual std::shared_ptr<FileLine> add_line(LineStyle style, std::string text) = 0;
};

}  // namespace tarnwick
