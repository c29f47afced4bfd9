#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// How a download tries again after a failure that another attempt may not meet: the
// connection failed or was reset, the body was cut short or stalled, or the server answered
// 5xx or 429 with something that is not the file. Everything else fails at once.

// Retries a file gets unless TARNWICK_RETRIES says otherwise.
inline constexpr unsigned default_retries = 5;
// An attempt that moved a staged file forward by this much was worth it: it uses up no retry.
inline constexpr std::uint64_t progress_that_counts = std::uint64_t{1} << 20;

// Whether a response's status says the server may do better later.
bool is_transient_status(long status);

// How one attempt ended when it did not complete the file.
struct AttemptFailure {
    std::string text;            // the failure's one-line text, as the line shows it at the end
    std::string cause;           // what the retry note says, short: "connection reset"
    bool transient = false;      // another attempt may succeed
    std::uint64_t progress = 0;  // bytes the attempt added to the staged file
    bool unreachable = false;    // the host could not be reached at all (host_unreachable)
    long status = 0;             // the host's answer to the request that failed, when any
    // How long the host asked to be left alone (Retry-After on a 503 or 429), when it did.
    std::optional<std::chrono::seconds> retry_after{};
};

// What follows a failed attempt, given the retries left: nothing (give up), or the pause
// before the next one and whether that attempt uses up a retry. `failures_in_a_row` counts
// the failed attempts since the last one that made progress, this one included (an attempt
// that made progress counts as the first); the pause doubles with it from 1 s up to 30 s.
// A host's Retry-After lengthens the pause to what it asked, up to the same 30 s: a host
// that asks for longer is asked again then, rather than the file given up.
struct NextAttempt {
    std::chrono::seconds pause;
    bool uses_retry;
};
std::optional<NextAttempt> next_attempt(const AttemptFailure& failure, unsigned retries_left,
                                        unsigned failures_in_a_row);

// The retries of one manifest or file, counted as its attempts fail. The manifest and every
// file count them this one way.
class Retries {
  public:
    explicit Retries(unsigned allowed) : allowed_(allowed), left_(allowed) {}
    // The pause before the next attempt after `failure`, or nothing when there is none: the
    // failure is not transient, the retries are used up, or none were allowed (then there is
    // exactly one attempt, even one that made progress).
    std::optional<std::chrono::seconds> after(const AttemptFailure& failure);

  private:
    unsigned allowed_;
    unsigned left_;
    unsigned failures_in_a_row_ = 0;
};

// The pause a Retry-After value asks for at `now`: whole seconds ("120") or an HTTP date
// ("Fri, 18 Dec 2026 06:40:00 GMT"; one in the past asks for none); nothing for any other
// text.
std::optional<std::chrono::seconds> retry_after_pause(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// Keeps on a transient failure the pause its response's Retry-After (`header`, when the
// host sent one) asks for, as of now.
void take_retry_after(AttemptFailure& failure, const std::optional<std::string>& header);

// The line's text while a file waits: "path (retrying in N s: cause)".
std::string retry_note(const std::string& path, std::chrono::seconds pause,
                       const std::string& cause);

}  // namespace tarnwick
