#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick {

// An absolute http or https URL taken apart for a request.
struct HttpUrl {
    std::string scheme;      // "http" or "https", lower case
    std::string host;        // as written; an IPv6 address without its brackets
    std::uint16_t port = 0;  // the explicit port, else the scheme's own
    std::string target;      // path and query, starting with "/"; never the fragment

    // "scheme://host:port": requests with the same key may share a connection.
    std::string origin() const;
    // The URL as text again, without fragment or user information.
    std::string text() const;
};

// Why a URL cannot be requested: a scheme other than http and https, which the client words
// as libcurl does, or anything else.
enum class UrlErrorKind { unsupported_scheme, malformed };

struct UrlError {
    UrlErrorKind kind = UrlErrorKind::malformed;
    std::string text;  // the cause, "URL scheme is not allowed"
};

// Takes `url` apart; fails with the cause when it is not an absolute http or https URL with
// a host, or holds spaces or control characters. Dot segments of the path are resolved, and
// bytes above 0x7F in the path and query are percent-encoded.
std::expected<HttpUrl, UrlError> parse_http_url(std::string_view url);

// The absolute URL that `reference` (a Location value, relative or not) names when read
// against the absolute URL `base`. Spaces, control characters and bytes above 0x7F in the
// reference are percent-encoded first; the result is not checked.
std::string resolve_url_reference(std::string_view base, std::string_view reference);

}  // namespace tarnwick
