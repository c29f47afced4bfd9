#include "support/retry_policy.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(RetryCount, AWholeNumberOtherwiseFive) {
    const std::pair<const char*, unsigned> cases[] = {
        {nullptr, 5}, {"0", 0},  {"3", 3},   {"", 5},        {"-1", 5},
        {"2.5", 5},   {" 2", 5}, {"two", 5}, {"5000", 1000}, {"99999999999999999999999", 1000},
    };
    for (const auto& [value, count] : cases) {
        EXPECT_EQ(retry_count(value), count) << (value ? value : "(unset)");
    }
}

TEST(RetryPolicy, WhatIsTriedAgainAndAfterWhichPause) {
    using std::chrono::seconds;
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    struct Case {
        bool transient;
        std::uint64_t progress;
        unsigned retries_left;
        unsigned failures_in_a_row;
        std::optional<seconds> pause;  // nothing: give up
        bool uses_retry;
    };
    const Case cases[] = {
        // Not transient (a digest mismatch, a write error, a certificate): never again.
        {false, 0, 5, 1, std::nullopt, false},
        {false, 10 * mib, 5, 1, std::nullopt, false},
        // The pause doubles from 1 s and stops at 30 s.
        {true, 0, 5, 1, seconds{1}, true},
        {true, 0, 4, 2, seconds{2}, true},
        {true, 0, 3, 3, seconds{4}, true},
        {true, 0, 2, 4, seconds{8}, true},
        {true, 0, 1, 5, seconds{16}, true},
        {true, 0, 1, 6, seconds{30}, true},
        {true, 0, 1, 40, seconds{30}, true},
        // Out of retries.
        {true, 0, 0, 1, std::nullopt, false},
        {true, mib - 1, 0, 1, std::nullopt, false},
        // An attempt that moved the staged file on by 1 MiB costs no retry, even with none left.
        {true, mib, 0, 1, seconds{1}, false},
    };
    for (const auto& c : cases) {
        const auto next = next_attempt(AttemptFailure{"text", "cause", c.transient, c.progress},
                                       c.retries_left, c.failures_in_a_row);
        SCOPED_TRACE(testing::Message() << c.transient << " " << c.progress << " " << c.retries_left
                                        << " " << c.failures_in_a_row);
        ASSERT_EQ(next.has_value(), c.pause.has_value());
        if (!next) continue;
        EXPECT_EQ(next->pause, *c.pause);
        EXPECT_EQ(next->uses_retry, c.uses_retry);
    }
}

TEST(RetryPolicy, TransientStatusesAndTheLineWhileWaiting) {
    for (long status : {429L, 500L, 502L, 503L, 599L}) EXPECT_TRUE(is_transient_status(status));
    for (long status : {200L, 206L, 404L, 403L, 416L, 600L})
        EXPECT_FALSE(is_transient_status(status));
    EXPECT_EQ(retry_note("data/x.pak", std::chrono::seconds{4}, "connection reset"),
              "data/x.pak (retrying in 4 s: connection reset)");
}

}  // namespace
}  // namespace tarnwick
