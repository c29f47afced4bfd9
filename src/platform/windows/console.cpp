/*
 * Recognises consoles by whether GetConsoleMode accepts the handle, and writes text to them as
 * UTF-16 in bounded pieces.
 */
#include "platform/windows/console.hpp"

#include <algorithm>

#include "platform/windows/wide.hpp"

namespace tarnwick {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool any_std_console() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE)) ||
           is_console(GetStdHandle(STD_OUTPUT_HANDLE)) ||
           is_console(GetStdHandle(STD_ERROR_HANDLE));
}

bool enable_virtual_terminal(HANDLE console) {
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool write_console(HANDLE console, std::string_view text) {
    const std::wstring units = wide(text);
    std::wstring_view rest = units;
    while (!rest.empty()) {
        DWORD written = 0;
        // Older consoles refuse very large single writes; pieces keep every write accepted.
        std::size_t piece = std::min<std::size_t>(rest.size(), 16 * 1024);
        // With 20000 units left the piece is 16384; if its last unit is a high surrogate, 16383 go
        // out and the pair opens the next piece.
        if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) {
            --piece;  // a surrogate pair stays in one write
        }
        // The console may take fewer units than offered, so the loop advances by what it reports;
        // success with zero written counts as a refusal, or the loop could spin for ever.
        if (!WriteConsoleW(console, rest.data(), static_cast<DWORD>(piece), &written, nullptr) ||
            written == 0) {
            return false;
        }
        rest.remove_prefix(written);
    }
    return true;
}

}  // namespace tarnwick
