#include "support/interrupt.hpp"
#include "platform/posix/fd_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace tarnwick {

namespace {

constexpr int interrupted_status = 130;

// Ctrl-C, a polite request to end (kill, a system going down) and a terminal that went away.
constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> signalled{false};
// The handler's way to the thread that requests the stop: little is safe inside a handler.
int wake_pipe[2] = {-1, -1};

// Only async-signal-safe calls here.
void on_interrupt(int) {
    if (signalled.exchange(true)) ::_exit(interrupted_status);
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

void watch_wake_pipe() {
    char byte = 0;
    if (read_some(wake_pipe[0], &byte, 1).value_or(0) != 1) return;
    request_stop();
}

}  // namespace

int interrupted_exit_status() { return interrupted_status; }

void stop_cleanly_on_interrupt() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
    try {
        // Left to itself: it waits for the one stop, or for the process's end.
        std::thread{watch_wake_pipe}.detach();
    } catch (const std::system_error&) {
        ::close(wake_pipe[0]);
        ::close(wake_pipe[1]);
        return;
    }
    for (const int number : interrupt_signals) {
        // A signal that was ignored stays ignored (a run under nohup keeps going).
        struct sigaction previous {};
        if (::sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        for (const int other : interrupt_signals) ::sigaddset(&action.sa_mask, other);
        ::sigaction(number, &action, nullptr);
    }
}

}  // namespace tarnwick
