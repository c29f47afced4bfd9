#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick {

// The player's request to stop: Ctrl-C, SIGTERM or SIGHUP on POSIX; Ctrl-C, Ctrl-Break or
// closing the console on Windows. Until the run allows a clean stop such a request ends the
// process at once, as the system would (nothing has been written by then). Once it allows
// one, the first request becomes a process-wide stop that code asks with interrupted() and
// that wakes whatever waits through an InterruptWake; a second request ends the process at
// once with the interrupt's exit status.

// Lets the first interrupt from now on stop the run instead of ending the process. When
// the system refuses what this needs (a thread, a pipe), interrupts keep ending the
// process at once.
void stop_cleanly_on_interrupt();

// Whether a stop was requested.
bool interrupted();

// Requests the stop as an interrupt does: sets interrupted() and runs every wake. The
// platform's interrupt handling calls it; only the first call does anything.
void request_stop();

// The exit status of a run that was stopped: 130 on POSIX (128 + SIGINT, as shells report
// an interrupted program); STATUS_CONTROL_C_EXIT on Windows, the console's own status for
// Ctrl-C.
int interrupted_exit_status();

// Runs `wake` once when a stop is requested, on the thread that requests it, or inside the
// constructor when one already was. A wake must return quickly and must not create or
// destroy an InterruptWake. The destructor waits for a wake that is running, so what the
// wake touches may go right after it.
class InterruptWake {
  public:
    explicit InterruptWake(std::function<void()> wake);
    ~InterruptWake();
    InterruptWake(const InterruptWake&) = delete;
    InterruptWake& operator=(const InterruptWake&) = delete;

  private:
    std::uint64_t id_ = 0;  // 0: ran at once, nothing registered
};

}  // namespace tarnwick
