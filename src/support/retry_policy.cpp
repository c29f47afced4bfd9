/*
 * Decides whether a failed attempt is followed by another, and after how long. Retries::after()
 * keeps the counts and asks next_attempt(), which holds no state and combines a doubling pause
 * with the one the host asked for. The host's wish is read from the failure itself, so
 * take_retry_after() has to run before after() for the header to have an effect.
 */
#include "support/retry_policy.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

#include "support/whole_number.hpp"

namespace tarnwick {

namespace {

constexpr std::chrono::seconds longest_pause{30};

}  // namespace

bool is_transient_status(long status) { return status == 429 || (status >= 500 && status < 600); }

std::optional<NextAttempt> next_attempt(const AttemptFailure& failure, unsigned retries_left,
                                        unsigned failures_in_a_row) {
    if (!failure.transient) return std::nullopt;
    const bool uses_retry = failure.progress < progress_that_counts;
    if (uses_retry && retries_left == 0) return std::nullopt;
    // 1, 2, 4, 8, 16, then 30 s.
    const unsigned doublings = std::min(failures_in_a_row == 0 ? 0 : failures_in_a_row - 1, 5u);
    // At the third failure in a row doublings is 2, which gives 1 << 2 = 4 s; from the sixth on it
    // is 5, and 32 s is cut to 30. The limit on doublings also keeps the shift in range however
    // long the row of failures gets.
    auto pause = std::min(std::chrono::seconds{std::int64_t{1} << doublings}, longest_pause);
    // The host's wish is bounded first and can then only lengthen the pause: 5 s replaces 1 s, 0 s
    // leaves 4 s standing, 120 s counts as 30.
    if (failure.retry_after) pause = std::max(pause, std::min(*failure.retry_after, longest_pause));
    return NextAttempt{pause, uses_retry};
}

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form hosts send today.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
    using namespace std::chrono;
    constexpr std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length is tested first, so every index and substr here and below stays inside the text.
    if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' ||
        text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
        text.substr(25) != " GMT") {
        return std::nullopt;
    }
    if (std::find(std::begin(days), std::end(days), text.substr(0, 3)) == std::end(days)) {
        return std::nullopt;
    }
    const auto month = std::find(std::begin(months), std::end(months), text.substr(8, 3));
    const auto day = whole_number(text.substr(5, 2));
    const auto year = whole_number(text.substr(12, 4));
    const auto hour = whole_number(text.substr(17, 2));
    const auto minute = whole_number(text.substr(20, 2));
    const auto second = whole_number(text.substr(23, 2));
    // Second 60, a leap second, is accepted and comes out as the start of the next minute.
    if (month == std::end(months) || !day || !year || !hour || !minute || !second || *hour > 23 ||
        *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year{static_cast<int>(*year)},
                              std::chrono::month{static_cast<unsigned>(month - months + 1)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // Catches what the range checks above leave open: day 0 and days past the month's end, such as
    // 31 Feb.
    if (!date.ok()) return std::nullopt;
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_pause(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Anything beyond a day is as good as a day: the pause is bounded far below it anyway.
    constexpr std::uint64_t a_day = 86400;
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
        const auto count = whole_number(value);  // nothing: too many digits for any clock
        return std::chrono::seconds{std::min(count.value_or(a_day), a_day)};
    }
    const auto date = http_date(value);
    if (!date) return std::nullopt;
    if (*date <= now) return std::chrono::seconds{0};
    // Rounded up because the clock can be finer than a second: 44.2 s cut to 44 would end the
    // pause before the date.
    const auto ahead = std::chrono::ceil<std::chrono::seconds>(*date - now);
    return std::min(ahead, std::chrono::seconds{a_day});
}

std::optional<std::chrono::seconds> Retries::after(const AttemptFailure& failure) {
    // Progress restarts the row at 1, so after pauses of 1 s and 2 s the next one is 1 s again.
    failures_in_a_row_ = failure.progress >= progress_that_counts ? 1 : failures_in_a_row_ + 1;
    // Needed because next_attempt() grants another attempt after enough progress even when no
    // retries are left.
    if (allowed_ == 0) return std::nullopt;
    const auto next = next_attempt(failure, left_, failures_in_a_row_);
    if (!next) return std::nullopt;
    // Cannot wrap below zero: next_attempt() sets uses_retry only when left_ was at least 1.
    if (next->uses_retry) --left_;
    return next->pause;
}

void take_retry_after(AttemptFailure& failure, const std::optional<std::string>& header) {
    if (failure.transient && header) {
        failure.retry_after = retry_after_pause(*header, std::chrono::system_clock::now());
    }
}

std::string retry_note(const std::string& path, std::chrono::seconds pause,
                       const std::string& cause) {
    return path + " (retrying in " + std::to_string(pause.count()) + " s: " + cause + ")";
}

}  // namespace tarnwick
