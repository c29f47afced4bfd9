/*
 * Measures silence from last_byte_at_, which count and looked move forward when their counts
 * change; stalled and due add the limit to it. Leaving a wait or a pause restarts it, so that time
 * is not held against the host.
 */
#include "support/stall_clock.hpp"

namespace tarnwick {

namespace {

constexpr std::chrono::seconds look_interval{1};

}  // namespace

void StallClock::admitted(Clock::time_point now) {
    waiting_ = true;
    last_byte_at_ = now;
}

void StallClock::under_way(Clock::time_point now) {
    // Repeated calls must not restart a running clock, or silence would never add up.
    if (!waiting_) return;
    waiting_ = false;
    last_byte_at_ = now;
}

void StallClock::paused() { paused_ = true; }

void StallClock::resumed(Clock::time_point now) {
    paused_ = false;
    last_byte_at_ = now;
}

void StallClock::count(std::uint64_t seen, Clock::time_point now) {
    if (seen == seen_) return;
    seen_ = seen;
    last_byte_at_ = now;
}

bool StallClock::wants_look(Clock::time_point now) const {
    if (!running()) return false;
    const auto quiet = now - last_byte_at_;
    // At the limit a look is due even 0.4 seconds after the last one.
    return quiet >= look_interval && (now - looked_at_ >= look_interval || quiet >= *limit_);
}

void StallClock::looked(std::optional<std::uint64_t> received, Clock::time_point now) {
    // A first count, or one after a gap, is only a baseline and proves no new byte.
    if (received && received_ && *received != *received_) last_byte_at_ = now;
    received_ = received;
    looked_at_ = now;
}

bool StallClock::stalled(Clock::time_point now) const {
    return running() && now - last_byte_at_ >= *limit_;
}

std::optional<StallClock::Clock::time_point> StallClock::due() const {
    if (!running()) return std::nullopt;
    return last_byte_at_ + *limit_;
}

}  // namespace tarnwick
