#include "support/interrupt.hpp"

#include <windows.h>

#include <atomic>

namespace tarnwick {

namespace {

constexpr DWORD control_c_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<bool> signalled{false};

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (signalled.exchange(true)) ExitProcess(control_c_exit);
    request_stop();
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this returns: it waits here until the run
        // has tidied up and the process ends on its own, which ends this thread too.
        for (;;) Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

int interrupted_exit_status() { return static_cast<int>(control_c_exit); }

void stop_cleanly_on_interrupt() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

}  // namespace tarnwick
