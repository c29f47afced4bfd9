#pragma once

#include <chrono>
#include <memory>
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
    // Sets the text, leaves the bar empty and forces a redraw.
    virtual void fail(std::string text) = 0;
};

// The group of file lines drawn together on standard error. Draws nothing at all when
// standard error is not a terminal. Lines are never cleared.
class DownloadBoard {
public:
    virtual ~DownloadBoard() = default;
    static std::shared_ptr<DownloadBoard> create();
    // Appends a line in progress with the given text, its elapsed time starting now.
    virtual std::shared_ptr<FileLine> add_line(LineStyle style, std::string text) = 0;
};

}  // namespace tarnwick
