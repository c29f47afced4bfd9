#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// A parsed media type such as `application/json; charset=utf-8`.
struct MediaType {
    std::string type;     // lower case
    std::string subtype;  // lower case
    // Names in lower case, values as written (quotes and escapes removed), in order of
    // appearance; a name appears once, with its first value.
    std::vector<std::pair<std::string, std::string>> parameters;
};

// Parses a media type as the WHATWG MIME Sniffing Standard's "parse a MIME type" does:
// surrounding whitespace ignored, type and subtype made of token characters, then
// ";"-separated name=value parameters, values plain or quoted; malformed parameters are
// skipped. Empty when the type or subtype is missing or malformed.
std::optional<MediaType> parse_media_type(std::string_view text);

}  // namespace tarnwick
