#include "support/retry_policy.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tarnwick {

namespace {

constexpr unsigned most_retries = 1000;
constexpr std::chrono::seconds longest_pause{30};

}  // namespace

unsigned retry_count(const char* env_value) {
    if (env_value == nullptr) return default_retries;
    const std::string_view text{env_value};
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || end != text.data() + text.size()) return default_retries;
    if (error == std::errc::result_out_of_range) return most_retries;
    if (error != std::errc{}) return default_retries;
    return static_cast<unsigned>(std::min<std::uint64_t>(count, most_retries));
}

bool is_transient_status(long status) { return status == 429 || (status >= 500 && status < 600); }

std::optional<NextAttempt> next_attempt(const AttemptFailure& failure, unsigned retries_left,
                                        unsigned failures_in_a_row) {
    if (!failure.transient) return std::nullopt;
    const bool uses_retry = failure.progress < progress_that_counts;
    if (uses_retry && retries_left == 0) return std::nullopt;
    // 1, 2, 4, 8, 16, then 30 s.
    const unsigned doublings = std::min(failures_in_a_row == 0 ? 0 : failures_in_a_row - 1, 5u);
    const auto pause = std::min(std::chrono::seconds{std::int64_t{1} << doublings}, longest_pause);
    return NextAttempt{pause, uses_retry};
}

std::string retry_note(const std::string& path, std::chrono::seconds pause,
                       const std::string& cause) {
    return path + " (retrying in " + std::to_string(pause.count()) + " s: " + cause + ")";
}

}  // namespace tarnwick
