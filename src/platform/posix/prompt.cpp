#include "support/prompt.hpp"
#include "platform/posix/fd_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

namespace tarnwick {

namespace {

constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";
constexpr std::string_view erase_line = "\r\x1b[2K";

bool write_all(int fd, std::string_view text) { return write_every_byte(fd, text).has_value(); }

// What the signal handlers need to put the terminal back. Written before the handlers are
// installed and while they are, only through the atomics; there is one prompt at a time.
int terminal_fd = -1;
termios saved_mode{};
termios prompt_mode{};
std::atomic<bool> mode_changed{false};
std::atomic<bool> cursor_hidden{false};
std::string_view shown_prompt;  // the question and its marker, shown again after a stop

// The signals that end the process by default; each one first puts the terminal back.
constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr std::size_t ending_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_ending[ending_count];
struct sigaction previous_stop;
bool installed_ending[ending_count] = {};
bool installed_stop = false;

// Only async-signal-safe calls from here to the end of the handlers.
void put_terminal_back() {
    if (mode_changed.load()) ::tcsetattr(terminal_fd, TCSANOW, &saved_mode);
    if (cursor_hidden.load()) {
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, show_cursor.data(), show_cursor.size());
    }
}

void on_ending_signal(int number) {
    const int saved_errno = errno;
    put_terminal_back();
    for (std::size_t i = 0; i < ending_count; ++i) {
        if (ending_signals[i] == number) ::sigaction(number, &previous_ending[i], nullptr);
    }
    // Delivered as soon as this handler returns, to the previous (normally the default) action.
    ::raise(number);
    errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal back while we are stopped, and the prompt takes the
// terminal again when continued.
void on_stop_signal(int) {
    const int saved_errno = errno;
    put_terminal_back();
    struct sigaction ours {};
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    ::sigemptyset(&stop_default.sa_mask);
    ::sigaction(SIGTSTP, &stop_default, &ours);
    sigset_t only_stop;
    sigset_t before;
    ::sigemptyset(&only_stop);
    ::sigaddset(&only_stop, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &only_stop, &before);
    ::raise(SIGTSTP);  // stops here until continued
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
    if (mode_changed.load()) ::tcsetattr(terminal_fd, TCSANOW, &prompt_mode);
    if (cursor_hidden.load()) {
        // The shell has written over the prompt line meanwhile.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, erase_line.data(), erase_line.size());
        n = ::write(STDERR_FILENO, shown_prompt.data(), shown_prompt.size());
        n = ::write(STDERR_FILENO, hide_cursor.data(), hide_cursor.size());
    }
    errno = saved_errno;
}

// A signal that was ignored when the prompt began stays ignored (a run under nohup).
bool install(int number, void (*handler)(int), struct sigaction& previous) {
    if (::sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int other : ending_signals) ::sigaddset(&action.sa_mask, other);
    ::sigaddset(&action.sa_mask, SIGTSTP);
    return ::sigaction(number, &action, nullptr) == 0;
}

bool same_device(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
           S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// Where the keys come from: the terminal that shows the prompt, that is standard error's.
// Standard input is used when it is that same terminal; otherwise the controlling terminal
// (/dev/tty), when standard error is that one. So a user whose standard input is redirected
// still answers at the keyboard, and input that was piped in can never answer for them.
class KeySource {
  public:
    KeySource() {
        if (::isatty(STDIN_FILENO) == 1 && same_device(STDIN_FILENO, STDERR_FILENO)) {
            fd_ = STDIN_FILENO;
        } else if (::tcgetsid(STDERR_FILENO) != -1) {
            fd_ = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
            owned_ = fd_ >= 0;
        }
    }
    KeySource(const KeySource&) = delete;
    KeySource& operator=(const KeySource&) = delete;
    ~KeySource() {
        if (owned_) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool owned_ = false;
};

// The terminal in the prompt's state: non-canonical without echo (single key presses, and
// Ctrl-C still interrupts), with the signal handlers that undo it. The destructor shows the
// cursor, restores the mode and removes the handlers, in that order, whatever happened.
class PromptTerminal {
  public:
    explicit PromptTerminal(int fd) {
        if (::tcgetattr(fd, &saved_mode) != 0) return;
        prompt_mode = saved_mode;
        prompt_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        prompt_mode.c_cc[VMIN] = 1;
        prompt_mode.c_cc[VTIME] = 0;
        terminal_fd = fd;
        for (std::size_t i = 0; i < ending_count; ++i) {
            installed_ending[i] = install(ending_signals[i], on_ending_signal, previous_ending[i]);
        }
        installed_stop = install(SIGTSTP, on_stop_signal, previous_stop);
        // Marked before the change so that a signal arriving during it still restores. Keys
        // typed before the question was shown are dropped: they cannot be meant as an answer.
        mode_changed = true;
        ready_ = ::tcsetattr(fd, TCSAFLUSH, &prompt_mode) == 0;
    }
    PromptTerminal(const PromptTerminal&) = delete;
    PromptTerminal& operator=(const PromptTerminal&) = delete;
    ~PromptTerminal() {
        if (cursor_hidden) show();
        if (mode_changed) ::tcsetattr(terminal_fd, TCSANOW, &saved_mode);
        mode_changed = false;
        for (std::size_t i = 0; i < ending_count; ++i) {
            if (installed_ending[i]) ::sigaction(ending_signals[i], &previous_ending[i], nullptr);
            installed_ending[i] = false;
        }
        if (installed_stop) ::sigaction(SIGTSTP, &previous_stop, nullptr);
        installed_stop = false;
        terminal_fd = -1;
        shown_prompt = {};
    }

    bool ready() const { return ready_; }

    bool hide() {
        cursor_hidden = true;
        return write_all(STDERR_FILENO, hide_cursor);
    }

    bool show() {
        const bool written = write_all(STDERR_FILENO, show_cursor);
        cursor_hidden = false;
        return written;
    }

  private:
    bool ready_ = false;
};

// Reads key presses until one answers. Nothing when the input ends or fails.
std::optional<Answer> wait_for_answer(int fd) {
    char keys[64];
    for (;;) {
        const auto n = read_some(fd, keys, sizeof keys);
        if (n && *n > 0) {
            if (auto answer = first_answer(std::string_view{keys, *n})) return answer;
            continue;
        }
        if (!n && (n.error() == EAGAIN || n.error() == EWOULDBLOCK)) {
            // Someone else made the terminal non-blocking; wait for a key instead of failing.
            pollfd wanted{fd, POLLIN, 0};
            if (::poll(&wanted, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return std::nullopt;
    }
}

}  // namespace

std::optional<Answer> ask_yes_no(std::string_view question) {
    if (::isatty(STDERR_FILENO) != 1) return std::nullopt;
    const KeySource source;
    // Outlives the terminal state below, whose stop handler may show it again.
    const std::string prompt = std::string{question} + " [y/N] ";
    shown_prompt = prompt;
    // Without a key source the question is still shown; the read that cannot happen then
    // counts as a failed read.
    std::optional<PromptTerminal> terminal;
    if (source.fd() >= 0) terminal.emplace(source.fd());

    if (!write_all(STDERR_FILENO, prompt)) return std::nullopt;
    std::optional<Answer> answer;
    if (terminal && terminal->ready() && terminal->hide()) answer = wait_for_answer(source.fd());
    if (!answer) {
        // The abort message follows on standard output: start it on a line of its own.
        write_all(STDERR_FILENO, "\n");
        return std::nullopt;
    }

    const std::string record = std::string{erase_line} + std::string{question} +
                               (*answer == Answer::yes ? " yes\n" : " no\n");
    if (!write_all(STDERR_FILENO, record)) return std::nullopt;
    if (!terminal->show()) return std::nullopt;
    return answer;
}

}  // namespace tarnwick
