/*
 * Decides, without keeping any state, how the HTTP client treats redirects, ranges, body memory,
 * connection counts and failures. A redirect passes through redirect_target, which checks the
 * count and then the schemes before the platform's resolver sees the location. For a failed
 * request the core asks was_never_taken whether to send it again at once, and otherwise passes the
 * verdict of is_transient on to the caller.
 */
#include "support/transfer_rules.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

// The scheme of an absolute URL in lower case; empty for a relative reference.
std::string scheme_of(std::string_view url) {
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto is_scheme_char = [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    // A scheme starts with a letter, so "/a" and "//host/a" come back empty.
    if (url.empty() || !is_alpha(url.front())) return {};
    std::size_t end = 1;
    while (end < url.size() && is_scheme_char(url[end])) ++end;
    if (end == url.size() || url[end] != ':') return {};
    std::string scheme{url.substr(0, end)};
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
}

bool is_control_character(char c) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control character
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_downgrade_redirect(std::string_view from_url, std::string_view location) {
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t'))
        location.remove_prefix(1);
    return scheme_of(from_url) == "https" && scheme_of(location) == "http";
}

std::expected<std::string, std::string> redirect_target(std::string_view from_url,
                                                        std::string_view location,
                                                        std::size_t followed,
                                                        const ResolveLocation& resolve) {
    // `followed` counts the redirects before this one: 9 lets the tenth through, 10 is refused.
    if (followed >= most_redirects) return std::unexpected(std::string{too_many_redirects});
    // Once on https, never to plain http: the manifest carries every digest.
    if (is_downgrade_redirect(from_url, location)) {
        return std::unexpected(std::string{downgrade_refused});
    }
    // A host named by a redirect follows the same rules as the first one.
    return resolve(from_url, location);
}

std::expected<std::optional<RangeRequest>, std::string> range_request(
    const RequestOptions& options) {
    // Checked before the range, so a bad value is refused even when no range is asked for.
    if (options.if_range &&
        std::any_of(options.if_range->begin(), options.if_range->end(), is_control_character)) {
        return std::unexpected(std::string{"the If-Range value holds a control character"});
    }
    // A range_to without a range_from counts as no range.
    if (!options.range_from) return std::nullopt;
    RangeRequest range;
    range.bytes = std::to_string(*options.range_from) + "-";
    if (options.range_to) range.bytes += std::to_string(*options.range_to);
    range.if_range = options.if_range;
    return range;
}

std::string over_memory_limit(std::uint64_t limit) {
    return "body does not fit within the memory limit of " + std::to_string(limit) + " bytes";
}

std::size_t next_body_capacity(std::size_t needed, std::size_t capacity,
                               std::optional<std::uint64_t> announced) {
    // Doubling while small, then steps of a fixed size: the copies stay few for large
    // bodies, and the memory never runs far ahead of the bytes.
    constexpr std::size_t least_step = std::size_t{64} << 10;
    constexpr std::size_t most_step = std::size_t{256} << 20;
    // Without an announced length, a capacity of 0 grows to 64 KiB, 1 MiB to 2 MiB, and 1 GiB by
    // only 256 MiB.
    std::size_t target = capacity + std::clamp(capacity, least_step, most_step);
    // For 200 MiB announced, the capacity goes from 0 to 64, 128 and then 200 MiB, not 256. Once
    // the body outgrows its announced length, that length is ignored and the plain steps apply.
    if (announced && needed <= *announced) {
        target = std::max(target, body_window);
        if (*announced < target) target = static_cast<std::size_t>(*announced);
    }
    // One large piece may need more than a step gives; the result is never below `needed`.
    return std::max(target, needed);
}

ConnectionLimits connection_limits(std::optional<std::uint64_t> open_files) {
    constexpr std::uint64_t most = 256;
    constexpr std::uint64_t most_per_origin = 16;
    constexpr std::uint64_t kept_for_the_rest = 64;
    constexpr std::uint64_t per_connection = 4;
    std::uint64_t in_all = most;
    if (open_files) {
        // The comparison keeps the unsigned subtraction from wrapping round. 1024 files give (1024
        // - 64) / 4 = 240 connections, 100 give 9, and 50 leave no spare but still give 1.
        const std::uint64_t spare =
            *open_files > kept_for_the_rest ? *open_files - kept_for_the_rest : 0;
        in_all = std::clamp<std::uint64_t>(spare / per_connection, 1, most);
    }
    // The smaller of the two, so that one origin's share never exceeds the total: 9 in all means 9
    // per origin.
    return ConnectionLimits{static_cast<std::size_t>(std::min(in_all, most_per_origin)),
                            static_cast<std::size_t>(in_all)};
}

std::string stall_cause(std::chrono::seconds limit) {
    const auto count = limit.count();
    return "no data received for " + std::to_string(count) + (count == 1 ? " second" : " seconds");
}

std::string short_body_cause(std::uint64_t missing) {
    return "transfer closed with " + std::to_string(missing) + " bytes remaining to read";
}

bool is_transient(FailureClass failure) {
    return failure == FailureClass::no_connection || failure == FailureClass::connection_ended;
}

bool was_never_taken(const LibraryFailure& failure, int resends_so_far) {
    // Counts of 0, 1 and 2 pass and 3 does not, so a request is sent four times at most.
    return failure.what == FailureClass::connection_ended && failure.reused_connection &&
           !failure.answer_began && !failure.redirect && resends_so_far < most_resends;
}

}  // namespace tarnwick
