#include "support/terminal.hpp"

#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/windows/handle_io.hpp"
#include "platform/windows/console.hpp"
#include "platform/windows/wide.hpp"
#include "support/environment.hpp"
#include "support/pty_pipe.hpp"

namespace tarnwick {

namespace {

DWORD handle_id(StdStream stream) {
    switch (stream) {
        case StdStream::in:
            return STD_INPUT_HANDLE;
        case StdStream::out:
            return STD_OUTPUT_HANDLE;
        case StdStream::err:
            return STD_ERROR_HANDLE;
    }
    return STD_ERROR_HANDLE;
}

HANDLE std_handle(StdStream stream) { return GetStdHandle(handle_id(stream)); }

bool is_msys_pty(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
    // FILE_NAME_INFO: the length in bytes, then the name, not terminated.
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR));
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
        return false;
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return is_msys_pty_pipe_name(
        narrow(std::wstring_view{info->FileName, info->FileNameLength / sizeof(WCHAR)}));
}

bool term_is_dumb() { return environment("TERM") == "dumb"; }

// Stands in for a terminal only where no console is at hand: the msys/cygwin rule.
bool is_pty_terminal(StdStream stream) {
    return !any_std_console() && is_msys_pty(std_handle(stream));
}

// Hands every byte to a pipe or file; a console takes the text as Unicode instead.
void write_text(StdStream stream, std::string_view text) {
    HANDLE handle = std_handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    if (is_console(handle)) {
        // Escape sequences of the board and the prompt need the console's terminal mode;
        // a console that refuses it shows them as text, as an old console does anyway.
        if (stream == StdStream::err) {
            static std::atomic<bool> asked{false};
            if (!asked.exchange(true)) enable_virtual_terminal(handle);
        }
        write_console(handle, text);
        return;
    }
    (void)write_every_byte(handle, text);
}

}  // namespace

bool is_terminal(StdStream stream) {
    return is_console(std_handle(stream)) || is_pty_terminal(stream);
}

bool is_colour_terminal(StdStream stream) {
    HANDLE handle = std_handle(stream);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return !term_is_dumb();
        // Any other console: it takes escape sequences from now on if it lets us switch
        // them on.
        return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
    return is_pty_terminal(stream) && !term_is_dumb();
}

TerminalSize terminal_size(StdStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(std_handle(stream), &info)) return {};
    return {static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
            static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

void write_stdout(std::string_view text) { write_text(StdStream::out, text); }
void write_stderr(std::string_view text) { write_text(StdStream::err, text); }

}  // namespace tarnwick
