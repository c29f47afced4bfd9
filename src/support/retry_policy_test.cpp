#include "support/retry_policy.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Retries, CountsAttemptsOneWayForTheManifestAndTheFiles) {
    using std::chrono::seconds;
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    const AttemptFailure reset{"cut", "connection reset", true, 0};
    const AttemptFailure moved_on{"cut", "connection reset", true, 2 * mib};
    const AttemptFailure mismatch{"Hash mismatch", "", false, 0};

    Retries two{2};
    EXPECT_EQ(two.after(reset), seconds{1});
    EXPECT_EQ(two.after(reset), seconds{2});
    EXPECT_EQ(two.after(moved_on), seconds{1});  // progress: no retry used, the pause anew
    EXPECT_EQ(two.after(reset), std::nullopt);   // the second retry was the last

    Retries none{0};  // one attempt, whatever it did
    EXPECT_EQ(none.after(moved_on), std::nullopt);
    Retries many{5};
    EXPECT_EQ(many.after(mismatch), std::nullopt);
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

TEST(RetryPolicy, AHostsRetryAfterLengthensThePauseUpToTheLongest) {
    using std::chrono::seconds;
    struct Case {
        std::optional<seconds> retry_after;
        unsigned failures_in_a_row;
        seconds pause;
    };
    const Case cases[] = {
        {seconds{5}, 1, seconds{5}},       // longer than the backoff: what the host asked
        {seconds{0}, 3, seconds{4}},       // shorter: the backoff still holds
        {seconds{120}, 1, seconds{30}},    // bounded by the longest pause
        {seconds{86400}, 6, seconds{30}},
    };
    for (const auto& c : cases) {
        AttemptFailure failure{"text", "status 503", true, 0, false, 503};
        failure.retry_after = c.retry_after;
        const auto next = next_attempt(failure, 5, c.failures_in_a_row);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->pause, c.pause) << c.retry_after->count();
    }
    // Retry-After never keeps a file going without retries left.
    AttemptFailure failure{"text", "status 503", true, 0, false, 503};
    failure.retry_after = seconds{3};
    EXPECT_FALSE(next_attempt(failure, 0, 1));
}

TEST(RetryPolicy, RetryAfterValues) {
    using std::chrono::seconds;
    // Fri, 18 Dec 2026 06:40:00 GMT
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                     std::chrono::hours{6} + std::chrono::minutes{40};
    const std::pair<const char*, std::optional<seconds>> cases[] = {
        {"120", seconds{120}},
        {" 7 ", seconds{7}},
        {"0", seconds{0}},
        {"99999999999999999999", seconds{86400}},
        {"Fri, 18 Dec 2026 06:40:45 GMT", seconds{45}},
        {"Fri, 18 Dec 2026 06:39:00 GMT", seconds{0}},  // already past
        {"Sat, 19 Dec 2026 07:40:00 GMT", seconds{86400}},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Fri, 31 Feb 2026 06:40:45 GMT", std::nullopt},
        {"Fri, 18 Dec 2026 24:40:45 GMT", std::nullopt},
        {"Friday, 18-Dec-26 06:40:45 GMT", std::nullopt},
    };
    for (const auto& [value, pause] : cases) {
        EXPECT_EQ(retry_after_pause(value, now), pause) << value;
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
