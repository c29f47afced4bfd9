#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

enum class StdStream { in, out, err };

// Whether the stream is an interactive terminal (a console on Windows).
bool is_terminal(StdStream stream);

// Which of the output streams are terminals, taken once per run and passed to whatever
// writes outside text, which a terminal must not be handed raw.
struct TerminalFacts {
    bool out = false;
    bool err = false;
};

// Whether the stream is a terminal that accepts colour escape sequences: on POSIX a
// terminal whose TERM is not "dumb".
bool is_colour_terminal(StdStream stream);

// Writes the text whole with one write call (as Unicode text on a Windows console);
// errors are ignored. These are the raw writes. The updater gathers its report on standard
// output (see ReportOutput), so everything it prints during a run goes through its
// ReportOutput, whose err() writes what was gathered first; only what comes before the
// report exists (the runtime failing to start) uses these directly. The publisher writes
// standard output once, at its end, and its notes to standard error directly.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The size of the terminal behind a stream in character cells; a dimension is 0 when it is
// unknown (not a terminal, or a terminal that reports no size).
struct TerminalSize {
    std::size_t columns = 0;
    std::size_t rows = 0;
};
TerminalSize terminal_size(StdStream stream);

}  // namespace tarnwick
