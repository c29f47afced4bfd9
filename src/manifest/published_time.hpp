#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The release time a signed manifest carries in "published": RFC 3339 in UTC.
namespace tarnwick {

struct PublishedTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanoseconds = 0;
    friend auto operator<=>(const PublishedTime&, const PublishedTime&) = default;
};

// "2026-12-17T13:06:44Z" for a count of seconds since the epoch (years 0 to 9999).
std::string published_text(std::int64_t unix_seconds);

// The time of "YYYY-MM-DDTHH:MM:SS[.fraction]Z" ("T" and "Z" in either case, up to nine
// fraction digits, a leap second read as the second before the next minute); nothing for
// any other text, an offset other than Z included, or a date that does not exist.
std::optional<PublishedTime> parse_published(std::string_view text);

}  // namespace tarnwick
