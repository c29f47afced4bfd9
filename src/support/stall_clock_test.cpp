#include "support/stall_clock.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = StallClock::Clock;

TEST(StallClock, RunsOnlyWhileTheHostHasTheRequest) {
    const Clock::time_point t0{};
    StallClock none;
    none.admitted(t0);
    none.under_way(t0);
    EXPECT_FALSE(none.stalled(t0 + 1h));
    EXPECT_FALSE(none.due());

    StallClock clock{5s};
    clock.admitted(t0);
    // Waiting for a connection inside the library is no stall.
    EXPECT_FALSE(clock.stalled(t0 + 1h));
    EXPECT_FALSE(clock.due());
    clock.under_way(t0 + 1h);
    EXPECT_EQ(clock.due(), t0 + 1h + 5s);
    clock.under_way(t0 + 2h);  // only the first start counts
    EXPECT_EQ(clock.due(), t0 + 1h + 5s);
    EXPECT_FALSE(clock.stalled(t0 + 1h + 4s));
    EXPECT_TRUE(clock.stalled(t0 + 1h + 5s));

    // A pause of the receiver's stops it; it runs again, afresh, when the body goes on.
    clock.paused();
    EXPECT_FALSE(clock.stalled(t0 + 3h));
    EXPECT_FALSE(clock.due());
    EXPECT_FALSE(clock.wants_look(t0 + 3h));
    clock.resumed(t0 + 3h);
    EXPECT_EQ(clock.due(), t0 + 3h + 5s);
}

TEST(StallClock, AChangedCountIsAByteThatArrived) {
    const Clock::time_point t0{};
    StallClock clock{5s};
    clock.admitted(t0);
    clock.under_way(t0);
    clock.count(0, t0 + 3s);  // nothing seen yet
    EXPECT_EQ(clock.due(), t0 + 5s);
    clock.count(10, t0 + 3s);
    EXPECT_EQ(clock.due(), t0 + 8s);
    clock.count(10, t0 + 6s);
    EXPECT_TRUE(clock.stalled(t0 + 8s));
}

TEST(StallClock, TheConnectionsCountIsLookedAtOnceASecondAndAtTheLimit) {
    const Clock::time_point t0{};
    StallClock clock{5s};
    clock.admitted(t0);
    clock.under_way(t0);
    EXPECT_FALSE(clock.wants_look(t0 + 500ms));  // not quiet for a second yet
    ASSERT_TRUE(clock.wants_look(t0 + 1s));
    clock.looked(100, t0 + 1s);  // the first look only notes the count
    EXPECT_EQ(clock.due(), t0 + 5s);
    EXPECT_FALSE(clock.wants_look(t0 + 1500ms));
    ASSERT_TRUE(clock.wants_look(t0 + 2s));
    clock.looked(150, t0 + 2s);  // the connection received meanwhile
    EXPECT_EQ(clock.due(), t0 + 7s);
    ASSERT_TRUE(clock.wants_look(t0 + 3s));
    clock.looked(std::nullopt, t0 + 3s);  // the system does not say: no byte
    // A look right at the limit, however recent the last one.
    clock.looked(150, t0 + 6900ms);
    EXPECT_TRUE(clock.wants_look(t0 + 7s));
    clock.looked(150, t0 + 7s);
    EXPECT_TRUE(clock.stalled(t0 + 7s));
}

}  // namespace
}  // namespace tarnwick
