#include "support/prompt.hpp"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/windows/handle_io.hpp"
#include "platform/windows/console.hpp"
#include "platform/windows/handle.hpp"
#include "support/terminal.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";
constexpr std::string_view erase_line = "\r\x1b[2K";
constexpr DWORD control_c_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT, as Windows ends on it

// Writes to standard error whole: as Unicode on a console, as bytes to an msys terminal.
bool write_err(std::string_view text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(err)) return write_console(err, text);
    return write_every_byte(err, text).has_value();
}

// How the cursor is hidden and the line erased: with escape sequences where the terminal
// takes them, else with the console's own calls (a console that refuses the terminal mode).
class Cursor {
  public:
    Cursor() {
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (is_console(err) && !enable_virtual_terminal(err)) console_ = err;
    }

    bool hide() {
        hidden_ = true;
        if (console_ == nullptr) return write_err(hide_cursor);
        return set_visible(false);
    }

    bool show() {
        hidden_ = false;
        if (console_ == nullptr) return write_err(show_cursor);
        return set_visible(true);
    }

    // Called from the control handler's thread: only what is safe there.
    void restore() {
        if (hidden_.load()) show();
    }

    std::string erase() const {
        if (console_ == nullptr) return std::string{erase_line};
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(console_, &info)) return "\r";
        const auto width = static_cast<std::size_t>(info.dwSize.X);
        return "\r" + std::string(width > 0 ? width - 1 : 0, ' ') + "\r";
    }

  private:
    bool set_visible(bool visible) {
        CONSOLE_CURSOR_INFO info{};
        if (!GetConsoleCursorInfo(console_, &info)) return false;
        info.bVisible = visible ? TRUE : FALSE;
        return SetConsoleCursorInfo(console_, &info) != 0;
    }

    HANDLE console_ = nullptr;
    std::atomic<bool> hidden_{false};
};

Cursor* active_cursor = nullptr;  // set while the control handler is installed

// Ctrl-C, Ctrl-Break or a closed console while the prompt waits: the cursor comes back
// before the process ends as Windows would end it.
BOOL WINAPI on_control(DWORD) {
    if (active_cursor != nullptr) active_cursor->restore();
    ExitProcess(control_c_exit);
}

class ControlHandler {
  public:
    explicit ControlHandler(Cursor& cursor) {
        active_cursor = &cursor;
        installed_ = SetConsoleCtrlHandler(on_control, TRUE) != 0;
    }
    ControlHandler(const ControlHandler&) = delete;
    ControlHandler& operator=(const ControlHandler&) = delete;
    ~ControlHandler() {
        if (installed_) SetConsoleCtrlHandler(on_control, FALSE);
        active_cursor = nullptr;
    }

  private:
    bool installed_ = false;
};

// Where the keys come from: the console input behind standard input, or the console's own
// input when standard input is redirected, so that input piped in can never answer for
// the user.
Handle key_source(HANDLE& input) {
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input)) return Handle{};
    Handle console{CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr)};
    input = console.get();
    return console;
}

// Reads key presses (key-down events; every other event is skipped) until one answers.
// Nothing when reading fails.
std::optional<Answer> wait_for_answer(HANDLE input) {
    INPUT_RECORD records[16];
    for (;;) {
        DWORD count = 0;
        if (!ReadConsoleInputW(input, records, 16, &count)) return std::nullopt;
        for (DWORD i = 0; i < count; ++i) {
            const auto& record = records[i];
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
            if (auto answer = answer_for_key(record.Event.KeyEvent.uChar.UnicodeChar)) {
                return answer;
            }
        }
    }
}

}  // namespace

std::optional<Answer> ask_yes_no(std::string_view question) {
    if (!is_terminal(StdStream::err)) return std::nullopt;
    HANDLE input = nullptr;
    const Handle owned_input = key_source(input);
    // Without a key source the question is still shown; the read that cannot happen then
    // counts as a failed read.
    const bool have_keys = input != nullptr && input != INVALID_HANDLE_VALUE;

    Cursor cursor;
    const ControlHandler handler{cursor};
    if (!write_err(std::string{question} + " [y/N] ")) return std::nullopt;
    std::optional<Answer> answer;
    if (have_keys && cursor.hide()) answer = wait_for_answer(input);
    if (!answer) {
        // The abort message follows on standard output: start it on a line of its own.
        write_err("\n");
        cursor.restore();
        return std::nullopt;
    }

    const std::string record =
        cursor.erase() + std::string{question} + (*answer == Answer::yes ? " yes\n" : " no\n");
    const bool written = write_err(record);
    if (!cursor.show() || !written) return std::nullopt;
    return answer;
}

}  // namespace tarnwick
