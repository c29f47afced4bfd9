#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The error that ends the update run: a top message, the chain of causes (outermost
// first) and, when capture is switched on for the process, a stack trace.
struct RunError {
    std::string message;
    std::vector<std::string> causes;
    std::optional<std::string> backtrace;
    // The process's exit status for this error: 1, or the status of an interrupt.
    int exit_status = 1;
    // The run has already told the player everything (the interrupt's lines, or the report
    // printed before an offline launch): nothing more is printed at the end.
    bool reported = false;
};

// An error with this message and no causes; captures a stack trace when the
// environment variable TARNWICK_BACKTRACE is "1".
RunError make_run_error(std::string message);

// Wraps `inner` under a context message: the context becomes the top message, the inner
// message the first cause, and the inner causes follow. The trace of `inner` is kept.
RunError wrap_run_error(std::string context, RunError inner);

// The report that follows "Error: " (without the final line feed).
std::string format_report(const RunError& error);

}  // namespace tarnwick
