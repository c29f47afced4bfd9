/*
 * Turns URL text into an HttpUrl with scheme, host, port and request target, and resolves a
 * reference such as a redirect's Location against the URL it came from. Both entry points cut the
 * text into views with one splitter, then work on those parts. Parsing validates and reports the
 * first problem as a UrlError; resolving validates nothing and returns plain text, so its result
 * has to go through parsing before use. Fragments are dropped in the split and appear in neither
 * result.
 */
#include "platform/windows/http_url.hpp"

#include <optional>
#include <vector>

#include "support/host_name.hpp"

namespace tarnwick {

namespace {

// ASCII ranges only, so the answer does not depend on the locale, and a negative char is simply
// false.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A URL's parts as RFC 3986 splits them; a part that is absent is empty.
struct Reference {
    // Optional where absent and empty differ: "/a?" has an empty query and keeps its "?", "/a" has
    // none.
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
};

Reference split_reference(std::string_view text) {
    Reference parts;
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    // A scheme is letters, digits, "+", "-" and "." up to the first ":", starting with a letter.
    if (auto colon = text.find(':');
        colon != std::string_view::npos && colon > 0 && is_alpha(text[0])) {
        // One bad character leaves the colon as part of the path: "a/b:c" has no scheme, while
        // "localhost:80" has the scheme "localhost".
        bool valid = true;
        for (char c : text.substr(0, colon)) {
            valid = valid && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
        }
        if (valid) {
            parts.scheme = text.substr(0, colon);
            text.remove_prefix(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = text.find_first_of("/?");
        parts.authority = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    }
    if (auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.path = text;
    return parts;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    // Moves one segment per round from input to output, so "/a/b/../c" gives "/a", then "/a/b",
    // back to "/a" at "/../", and finally "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Leaves the second slash, which begins the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // Size 3 can only be a final "/..", which still leaves a trailing slash. With nothing
            // left in the output to remove, as in "/../b", the ".." is ignored.
            input = input.size() == 3 ? std::string_view{"/"} : input.substr(3);
            const auto last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A leading slash belongs to the segment being moved. Searching from 0 would find that
            // slash, move nothing and loop forever.
            const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
            output += input.substr(0, next);
            input = next == std::string_view::npos ? std::string_view{} : input.substr(next);
        }
    }
    return output;
}

// RFC 3986, 5.2.3.
std::string merge_paths(const Reference& base, std::string_view path) {
    if (base.authority && base.path.empty()) return "/" + std::string{path};
    const auto last = base.path.rfind('/');
    if (last == std::string_view::npos) return std::string{path};
    // Everything after the base's last slash is replaced: "/to../b" with "../b" becomes
    // "/to../../b", which the dot removal turns into "/b".
    return std::string{base.path.substr(0, last + 1)} + std::string{path};
}

// Encodes blanks, control characters and bytes from 0x7F up, so a space becomes "%20". A "%" stays
// as it is, so text already encoded is not encoded twice.
std::string percent_encode_unsafe(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside the hex
        // table.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Takes the path separately; the one inside parts is ignored.
std::string compose(const Reference& parts, std::string_view path) {
    std::string text;
    if (parts.scheme) text += std::string{*parts.scheme} + ":";
    if (parts.authority) text += "//" + std::string{*parts.authority};
    text += path;
    if (parts.query) text += "?" + std::string{*parts.query};
    return text;
}

std::unexpected<UrlError> malformed(std::string text) {
    return std::unexpected(UrlError{UrlErrorKind::malformed, std::move(text)});
}

}  // namespace

std::string HttpUrl::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::string HttpUrl::text() const {
    // The host is stored without brackets, so its colons tell that they must be put back.
    const bool ipv6 = host.find(':') != std::string::npos;
    std::string text = scheme + "://" + (ipv6 ? "[" + host + "]" : host);
    const std::uint16_t usual = scheme == "https" ? 443 : 80;
    if (port != usual) text += ":" + std::to_string(port);
    return text + target;
}

std::expected<HttpUrl, UrlError> parse_http_url(std::string_view url) {
    const Reference parts = split_reference(url);
    if (!parts.scheme) {
        if (url.find("://") == std::string_view::npos) {
            return malformed("relative URL without a base");
        }
        return malformed("bad scheme");
    }
    HttpUrl result;
    for (char c : *parts.scheme) result.scheme += lower(c);
    if (result.scheme != "http" && result.scheme != "https") {
        return std::unexpected(
            UrlError{UrlErrorKind::unsupported_scheme, "URL scheme is not allowed"});
    }
    if (!parts.authority) return malformed("no host part in the URL");
    std::string_view authority = *parts.authority;
    // User information is discarded up to the last "@", so it reaches neither the host nor the
    // text rebuilt later.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return malformed("bad IPv6 address");
        const auto address = authority.substr(1, close - 1);
        for (char c : address) {
            if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) {
                return malformed("bad IPv6 address");
            }
        }
        result.host = address;
        const auto rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return malformed("bad IPv6 address");
        if (!rest.empty()) port_text = rest.substr(1);
    } else {
        const auto colon = authority.rfind(':');
        // The same rule as libcurl's, checked before any name is looked up.
        auto host = checked_host_name(authority.substr(0, colon));
        if (!host) return malformed(std::move(host.error()));
        result.host = std::move(*host);
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    // A blank or a control character anywhere else.
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return malformed("malformed input to a URL function");
    }
    // Also catches "[]", which passes the bracket checks with no address in it.
    if (result.host.empty()) return malformed("empty host");
    result.port = result.scheme == "https" ? 443 : 80;
    if (!port_text.empty()) {
        unsigned long value = 0;
        for (char c : port_text) {
            // Testing the value before it grows keeps it below 655360, so a long run of digits
            // cannot overflow. "99999" leaves the loop and is refused by the check after it.
            if (!is_digit(c) || value > 65535) {
                return malformed("port number was not a decimal number between 0 and 65535");
            }
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value > 65535 || value == 0) {
            return malformed("port number was not a decimal number between 0 and 65535");
        }
        result.port = static_cast<std::uint16_t>(value);
    }
    // Dot segments are resolved, as curl does before sending.
    result.target =
        parts.path.empty() ? "/" : percent_encode_unsafe(remove_dot_segments(parts.path));
    if (!result.target.starts_with('/')) return malformed("malformed input to a URL function");
    if (parts.query) result.target += "?" + percent_encode_unsafe(*parts.query);
    return result;
}

std::string resolve_url_reference(std::string_view base_text, std::string_view reference_text) {
    // Encoded before splitting, so a blank or line break in a Location becomes "%20" or "%0D%0A"
    // instead of failing the later parse. The string must live until compose has copied the views
    // into it.
    const std::string encoded = percent_encode_unsafe(reference_text);
    const Reference base = split_reference(base_text);
    Reference reference = split_reference(encoded);
    Reference target;
    std::string path;
    if (reference.scheme) {
        target = reference;
        path = remove_dot_segments(reference.path);
    } else {
        target.scheme = base.scheme;
        if (reference.authority) {
            target.authority = reference.authority;
            target.query = reference.query;
            path = remove_dot_segments(reference.path);
        } else {
            target.authority = base.authority;
            // An empty path refers to the base itself: "?x" replaces just the query, and "" or
            // "#f" keeps the base's query too.
            if (reference.path.empty()) {
                path = std::string{base.path};
                target.query = reference.query ? reference.query : base.query;
            } else {
                path = reference.path.starts_with('/')
                           ? remove_dot_segments(reference.path)
                           : remove_dot_segments(merge_paths(base, reference.path));
                target.query = reference.query;
            }
        }
    }
    return compose(target, path);
}

}  // namespace tarnwick
