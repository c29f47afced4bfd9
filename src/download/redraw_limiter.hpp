#pragma once

#include <chrono>
#include <cstddef>

namespace tarnwick {

// Bounds how often the board is redrawn: a budget of one redraw per interval, with up to
// `burst` saved for a burst (a token bucket that starts full). Forced redraws always go
// ahead and spend a saved redraw when there is one. Not thread-safe: the board calls it
// under its own lock.
class RedrawLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    RedrawLimiter(Clock::time_point start, Clock::duration interval = std::chrono::milliseconds(50),
                  std::size_t burst = 20);

    // Whether a redraw may take place at `now`; always true when forced.
    bool allow(Clock::time_point now, bool forced);

  private:
    void refill(Clock::time_point now);

    Clock::duration interval_;
    std::size_t burst_;
    std::size_t tokens_;
    // The instant up to which time has been turned into tokens.
    Clock::time_point credited_;
};

}  // namespace tarnwick
