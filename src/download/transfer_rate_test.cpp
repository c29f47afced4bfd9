#include "download/transfer_rate.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = TransferRate::Clock;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Feeds a sample every quarter second at `per_second` bytes a second for `seconds`.
void run_at(TransferRate& rate, Clock::time_point& now, std::uint64_t& done,
            std::uint64_t per_second, int seconds) {
    for (int i = 0; i < seconds * 4; ++i) {
        now += 250ms;
        done += per_second / 4;
        rate.sample(now, done);
    }
}

TEST(TransferRate, FollowsTheLinkOverTheLastSeconds) {
    TransferRate rate;
    Clock::time_point now{};
    std::uint64_t done = 3000 * MiB;  // kept from before: not part of the speed
    rate.restart(now, done);
    EXPECT_EQ(rate.bytes_per_second(), std::nullopt);
    now += 750ms;
    done += 30 * MiB;
    rate.sample(now, done);
    EXPECT_EQ(rate.bytes_per_second(), std::nullopt);  // under a second: not known yet
    now += 250ms;
    done += 10 * MiB;
    rate.sample(now, done);
    EXPECT_EQ(rate.bytes_per_second(), 40 * MiB);

    // The link slows down: a few seconds on, the speed is the new one alone.
    run_at(rate, now, done, 4 * MiB, 2);
    const auto mixed = rate.bytes_per_second();
    ASSERT_TRUE(mixed);
    EXPECT_GT(*mixed, 4 * MiB);
    EXPECT_LT(*mixed, 40 * MiB);
    run_at(rate, now, done, 4 * MiB, 5);
    EXPECT_EQ(rate.bytes_per_second(), 4 * MiB);

    // A stall shows as nothing arriving.
    run_at(rate, now, done, 0, 6);
    EXPECT_EQ(rate.bytes_per_second(), 0u);
}

TEST(TransferRate, ACountThatGoesBackStartsOver) {
    TransferRate rate;
    Clock::time_point now{};
    std::uint64_t done = 0;
    rate.restart(now, done);
    run_at(rate, now, done, 8 * MiB, 3);
    ASSERT_EQ(rate.bytes_per_second(), 8 * MiB);
    // The staged bytes were dropped and the file starts over.
    done = 0;
    rate.sample(now, done);
    EXPECT_EQ(rate.bytes_per_second(), std::nullopt);
    run_at(rate, now, done, 2 * MiB, 1);
    EXPECT_EQ(rate.bytes_per_second(), 2 * MiB);
}

}  // namespace
}  // namespace tarnwick
