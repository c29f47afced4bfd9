#include "download/redraw_limiter.hpp"

namespace tarnwick {

RedrawLimiter::RedrawLimiter(Clock::time_point start, Clock::duration interval, std::size_t burst)
    : interval_(interval), burst_(burst), tokens_(burst), credited_(start) {}

void RedrawLimiter::refill(Clock::time_point now) {
    if (now <= credited_) return;
    if (tokens_ >= burst_) {
        // A full bucket saves nothing for the time that passes.
        credited_ = now;
        return;
    }
    const auto earned = static_cast<std::size_t>((now - credited_) / interval_);
    if (earned >= burst_ - tokens_) {
        tokens_ = burst_;
        credited_ = now;
    } else {
        tokens_ += earned;
        // Keep the part of an interval not yet earned for the next call.
        credited_ += interval_ * static_cast<Clock::rep>(earned);
    }
}

bool RedrawLimiter::allow(Clock::time_point now, bool forced) {
    refill(now);
    if (tokens_ > 0) {
        --tokens_;
        return true;
    }
    return forced;
}

}  // namespace tarnwick
