/*
 * Maps the standard streams to POSIX descriptors, asks the system what they are attached to, and
 * writes text to output and error without reporting failures.
 */
#include "support/terminal.hpp"
#include "platform/posix/fd_io.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tarnwick {

namespace {

int descriptor(StdStream stream) {
    switch (stream) {
        case StdStream::in: return STDIN_FILENO;
        case StdStream::out: return STDOUT_FILENO;
        case StdStream::err: return STDERR_FILENO;
    }
    // Reached by a value that matches no case; isatty and ioctl then fail on -1, so callers see no
    // terminal and a default size.
    return -1;
}

// One write call in the normal case; a pipe or terminal that takes less is given the rest.
void write_all(int fd, std::string_view text) { (void)write_every_byte(fd, text); }

}  // namespace

bool is_terminal(StdStream stream) { return ::isatty(descriptor(stream)) == 1; }

bool is_colour_terminal(StdStream stream) {
    if (!is_terminal(stream)) return false;
    const char* term = std::getenv("TERM");
    // An unset TERM still counts as colour; just the exact value "dumb" turns it off.
    return term == nullptr || std::string_view{term} != "dumb";
}

TerminalSize terminal_size(StdStream stream) {
    struct winsize size {};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace tarnwick
