/*
 * Drives the limiter with made-up instants instead of reading the clock, so the expected counts
 * are exact. The helper asks many times at one instant; time earns nothing between those calls, so
 * the number granted is the number of saved redraws, up to the attempts made.
 */
#include "download/redraw_limiter.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using std::chrono::milliseconds;
using Clock = RedrawLimiter::Clock;

int allowed(RedrawLimiter& limiter, Clock::time_point at, int attempts) {
    int n = 0;
    for (int i = 0; i < attempts; ++i) n += limiter.allow(at, false) ? 1 : 0;
    return n;
}

TEST(RedrawLimiter, StartsWithAFullBurstOfTwenty) {
    const Clock::time_point t0{};
    RedrawLimiter limiter(t0);
    EXPECT_EQ(allowed(limiter, t0 + std::chrono::microseconds(500), 100), 20);
}

TEST(RedrawLimiter, EarnsOneRedrawPerFiftyMilliseconds) {
    const Clock::time_point t0{};
    RedrawLimiter limiter(t0);
    ASSERT_EQ(allowed(limiter, t0, 20), 20);
    EXPECT_EQ(allowed(limiter, t0 + milliseconds(49), 5), 0);
    EXPECT_EQ(allowed(limiter, t0 + milliseconds(50), 5), 1);
    // Parts of an interval add up across calls.
    EXPECT_EQ(allowed(limiter, t0 + milliseconds(80), 5), 0);
    EXPECT_EQ(allowed(limiter, t0 + milliseconds(100), 5), 1);
    // The last credit was at 100 ms, so 160 ms have passed: three whole intervals, with 10 ms kept
    // for later.
    EXPECT_EQ(allowed(limiter, t0 + milliseconds(260), 5), 3);
}

TEST(RedrawLimiter, SavesNoMoreThanTheBurst) {
    const Clock::time_point t0{};
    RedrawLimiter limiter(t0);
    ASSERT_EQ(allowed(limiter, t0, 20), 20);
    // An hour is worth 72000 redraws, cut to 20.
    EXPECT_EQ(allowed(limiter, t0 + std::chrono::hours(1), 100), 20);
    // A full bucket earns nothing while it waits.
    EXPECT_EQ(allowed(limiter, t0 + std::chrono::hours(1) + milliseconds(40), 1), 0);
}

TEST(RedrawLimiter, ForcedRedrawsAlwaysGoAheadAndSpendTheBudget) {
    const Clock::time_point t0{};
    RedrawLimiter limiter(t0);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.allow(t0, true));
    EXPECT_FALSE(limiter.allow(t0, false));
    // Forced redraws on an empty budget run up no debt, so one interval later a redraw is earned
    // as usual.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(limiter.allow(t0, true));
    EXPECT_EQ(allowed(limiter, t0 + milliseconds(50), 5), 1);
}

}  // namespace
}  // namespace tarnwick
