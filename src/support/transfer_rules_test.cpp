/*
 * Fixes the rules of an HTTP transfer by example: which redirects are followed, what a range
 * request asks for, how the body buffer grows, how many connections may be open, how failures are
 * worded and which requests are sent again. The tests call the rule functions directly with
 * literal inputs and open no connection; the redirect test passes in its own resolver. Expected
 * figures are written out, so a changed limit means working out the tables here again.
 */
#include "support/transfer_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

TEST(TransferRules, RedirectsFromHttpsToPlainHttpAreDowngrades) {
    struct Case {
        const char* from;
        const char* location;
        bool downgrade;
    };
    // The scheme is matched in any case and after leading blanks, and "http:/y" counts with a
    // single slash. A location without a scheme keeps that of `from`; "http:" inside a query and a
    // longer scheme such as "httpx" do not count.
    const Case cases[] = {
        {"https://a.example/x", "http://a.example/y", true},
        {"https://a.example/x", "  HTTP://b.example/y", true},
        {"HTTPS://a.example/x", "http:/y", true},
        {"https://a.example/x", "https://b.example/y", false},
        {"https://a.example/x", "//b.example/y", false},  // keeps https
        {"https://a.example/x", "/y", false},
        {"https://a.example/x", "y?u=http://z", false},
        {"https://a.example/x", "httpx://z", false},
        {"http://a.example/x", "http://b.example/y", false},  // nothing to lose
        {"http://a.example/x", "https://b.example/y", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_downgrade_redirect(c.from, c.location), c.downgrade)
            << c.from << " -> " << c.location;
    }
}

TEST(TransferRules, ARedirectIsFollowedTenTimesAtMostNeverDownAndOnlyToAUsableTarget) {
    int resolved = 0;
    // Joins both arguments with "|", so a result shows that they arrived unchanged and in order.
    // `resolved` counts the calls: 3 in the end, from the two redirects that succeed and the ftp
    // one that fails here.
    const ResolveLocation resolve =
        [&](std::string_view from,
            std::string_view location) -> std::expected<std::string, std::string> {
        ++resolved;
        if (location.starts_with("ftp:")) return std::unexpected(std::string{"not supported"});
        return std::string{from} + "|" + std::string{location};
    };
    EXPECT_EQ(redirect_target("https://a/x", "/y", 0, resolve), "https://a/x|/y");
    // The third argument counts the redirects already followed: with 9 the tenth still goes
    // through, with 10 the next is refused.
    EXPECT_EQ(redirect_target("https://a/x", "/y", 9, resolve), "https://a/x|/y");
    EXPECT_EQ(redirect_target("https://a/x", "/y", 10, resolve),
              std::unexpected(std::string{too_many_redirects}));
    EXPECT_EQ(redirect_target("https://a/x", "http://b/", 0, resolve),
              std::unexpected(std::string{downgrade_refused}));
    // Starts from plain http, so the downgrade rule cannot apply and the error must be the
    // resolver's own, passed on unchanged.
    EXPECT_EQ(redirect_target("http://a/x", "ftp://b/", 0, resolve),
              std::unexpected(std::string{"not supported"}));
    // The count and the scheme are looked at before the target is read.
    EXPECT_EQ(resolved, 3);
    EXPECT_TRUE(is_followed_redirect(301) && is_followed_redirect(302) &&
                is_followed_redirect(303) && is_followed_redirect(307) &&
                is_followed_redirect(308));
    // A status in the 300s is not enough: 300, 304 and 305 are left alone.
    EXPECT_FALSE(is_followed_redirect(300) || is_followed_redirect(304) ||
                 is_followed_redirect(305) || is_followed_redirect(200));
}

TEST(TransferRules, ARangeAsksFromAnOffsetWithItsValidator) {
    RequestOptions options;
    auto none = range_request(options);
    // The result has two layers: the outer one says whether the options are usable, the inner one
    // whether there is a range to ask for. No range is therefore a success that holds nothing.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    options.range_from = 5;
    auto open_ended = range_request(options);
    ASSERT_TRUE(open_ended && *open_ended);
    // Without an end the range runs to the end of the resource. With one, both ends are included:
    // "5-9" asks for five bytes.
    EXPECT_EQ((*open_ended)->bytes, "5-");
    EXPECT_FALSE((*open_ended)->if_range);
    options.range_to = 9;
    options.if_range = "\"v1\"";
    auto closed = range_request(options);
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ((*closed)->bytes, "5-9");
    EXPECT_EQ((*closed)->if_range, "\"v1\"");
    // A date is a validator too; bytes beyond ASCII are no control characters.
    options.if_range = "Wed, 16 Dec 2026 10:00:00 GMT \xC3\xA9";
    EXPECT_TRUE(range_request(options));
    // If-Range alone asks for nothing.
    RequestOptions validator_only;
    validator_only.if_range = "\"v1\"";
    auto alone = range_request(validator_only);
    ASSERT_TRUE(alone);
    EXPECT_FALSE(*alone);
}

TEST(TransferRules, AnIfRangeValueWithAControlCharacterIsNeverSent) {
    // A line break would end the header and start another. Tab, DEL and other control characters
    // are refused as well, although they break no line.
    for (const char* value :
         {"\"v1\"\r\nX-Injected: 1", "\"v1\"\n", "\"a\tb\"", "\"a\x7F\"", "\"a\x01\""}) {
        RequestOptions options;
        options.range_from = 1;
        options.if_range = value;
        auto refused = range_request(options);
        ASSERT_FALSE(refused) << value;
        EXPECT_EQ(refused.error(), "the If-Range value holds a control character");
        // Refused even without a range: the value is broken either way.
        options.range_from.reset();
        EXPECT_FALSE(range_request(options)) << value;
    }
}

TEST(TransferRules, BodyMemoryGrowsAheadOfTheBytesByABoundedStep) {
    // The arguments are the bytes that must fit, the present capacity and the announced length, if
    // there is one.
    constexpr std::size_t MiB = std::size_t{1} << 20;
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    // Announced: the length itself when small, else a first step of the window, then
    // growing steps that end exactly at the announced length.
    EXPECT_EQ(next_body_capacity(0, 15, 4096), 4096u);
    EXPECT_EQ(next_body_capacity(0, 15, 32 * MiB), 32 * MiB);
    EXPECT_EQ(next_body_capacity(0, 15, GiB), body_window);
    std::size_t capacity = 0;
    std::vector<std::size_t> steps;
    while (capacity < GiB) {
        // Asks for one byte more than fits, as a reader with a full buffer would.
        capacity = next_body_capacity(capacity + 1, capacity, GiB);
        steps.push_back(capacity);
    }
    // Capacity doubles up to 512 MiB. Doubling again would add 512 MiB at once, so steps of 256
    // MiB take over: 768, then 1024.
    EXPECT_EQ(steps, (std::vector<std::size_t>{64 * MiB, 128 * MiB, 256 * MiB, 512 * MiB, 768 * MiB,
                                               1024 * MiB}));
    // Unknown (or overrun) length: doubling from 64 KiB, then steps of at most 256 MiB.
    EXPECT_EQ(next_body_capacity(10, 15, std::nullopt), 15 + (64u << 10));
    EXPECT_EQ(next_body_capacity(MiB + 1, MiB, std::nullopt), 2 * MiB);
    // Doubling would add a whole GiB here; the step is held to 256 MiB.
    EXPECT_EQ(next_body_capacity(GiB + 1, GiB, std::nullopt), GiB + 256 * MiB);
    // 5000 bytes overrun the announced 4096, so that length no longer counts. Doubling would add
    // only 4096 bytes; the smallest step of 64 KiB wins.
    EXPECT_EQ(next_body_capacity(5000, 4096, 4096), 4096u + (64u << 10));
    // Never less than what must fit.
    EXPECT_EQ(next_body_capacity(10 * MiB, 0, std::nullopt), 10 * MiB);
}

TEST(TransferRules, ConnectionsStayWithinTheOpenFileLimitAndSixteenToOneOrigin) {
    struct Case {
        std::optional<std::uint64_t> open_files;
        std::size_t per_origin;
        std::size_t in_all;
    };
    // The totals fit a quarter of what remains after 64 files, held between 1 and 256: (1024 - 64)
    // / 4 = 240 and (100 - 64) / 4 = 9. One origin gets the smaller of that total and 16. The row
    // with 3 lies below 64, where an unsigned subtraction would wrap round to a huge number.
    const Case cases[] = {
        {std::nullopt, 16, 256},
        {1u << 20, 16, 256},
        {1024, 16, 240},
        {256, 16, 48},
        {100, 9, 9},
        {64, 1, 1},
        {3, 1, 1},
    };
    for (const auto& c : cases) {
        const auto limits = connection_limits(c.open_files);
        // An absent limit shows as 0 in the failure message.
        EXPECT_EQ(limits.per_origin, c.per_origin) << c.open_files.value_or(0);
        EXPECT_EQ(limits.in_all, c.in_all) << c.open_files.value_or(0);
    }
}

TEST(TransferRules, TextsOfAStallAndOfABodyCutShort) {
    // One second takes the singular.
    EXPECT_EQ(stall_cause(std::chrono::seconds{1}), "no data received for 1 second");
    EXPECT_EQ(stall_cause(std::chrono::seconds{30}), "no data received for 30 seconds");
    EXPECT_EQ(short_body_cause(7), "transfer closed with 7 bytes remaining to read");
}

TEST(TransferRules, OnlyARequestAKeptConnectionDroppedUntouchedGoesAgain) {
    // The combination that is sent again: a reused connection that ended before an answer began,
    // outside a redirect. The copies below change one field each, which shows that each condition
    // is needed by itself.
    const LibraryFailure ended{"reset", FailureClass::connection_ended, false, true, false};
    EXPECT_TRUE(was_never_taken(ended, 0));
    // The second argument counts the resends already made, so `most_resends` itself is refused.
    EXPECT_TRUE(was_never_taken(ended, most_resends - 1));
    EXPECT_FALSE(was_never_taken(ended, most_resends));
    auto fresh = ended;
    fresh.reused_connection = false;  // its own connection failed: a real failure
    EXPECT_FALSE(was_never_taken(fresh, 0));
    auto answered = ended;
    answered.answer_began = true;
    EXPECT_FALSE(was_never_taken(answered, 0));
    auto redirect = ended;
    redirect.redirect = true;
    EXPECT_FALSE(was_never_taken(redirect, 0));
    for (auto what :
         {FailureClass::unresolved, FailureClass::no_connection, FailureClass::lasting}) {
        auto other = ended;
        other.what = what;
        EXPECT_FALSE(was_never_taken(other, 0));
    }
    // This looks at the class of failure alone and is the wider question: no_connection is
    // transient, yet the loop above shows that it does not count as never taken.
    EXPECT_TRUE(is_transient(FailureClass::no_connection));
    EXPECT_TRUE(is_transient(FailureClass::connection_ended));
    EXPECT_FALSE(is_transient(FailureClass::unresolved));
    EXPECT_FALSE(is_transient(FailureClass::lasting));
}

}  // namespace
}  // namespace tarnwick
