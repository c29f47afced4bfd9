#include "support/http_client.hpp"

#include <algorithm>

namespace tarnwick {

std::string to_string(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::builder:
            return error.cause.empty() ? "builder error" : "builder error: " + error.cause;
        case HttpErrorKind::send:
            return "error sending request for url (" + error.url + "): " + error.cause;
        case HttpErrorKind::redirect:
            return "error following redirect for url (" + error.url + "): " + error.cause;
        case HttpErrorKind::body:
            return "request or response body error: " + error.cause;
    }
    return "builder error";
}

bool host_unreachable(const HttpError& error) {
    return error.kind == HttpErrorKind::send && (error.transient || error.unresolved);
}

namespace {

// The scheme of an absolute URL in lower case; empty for a relative reference.
std::string scheme_of(std::string_view url) {
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto is_scheme_char = [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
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

}  // namespace

bool is_downgrade_redirect(std::string_view from_url, std::string_view location) {
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t'))
        location.remove_prefix(1);
    return scheme_of(from_url) == "https" && scheme_of(location) == "http";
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
    std::size_t target = capacity + std::clamp(capacity, least_step, most_step);
    if (announced && needed <= *announced) {
        target = std::max(target, body_window);
        if (*announced < target) target = static_cast<std::size_t>(*announced);
    }
    return std::max(target, needed);
}

std::size_t connection_cap(std::optional<std::uint64_t> open_files) {
    constexpr std::uint64_t most = 256;
    constexpr std::uint64_t kept_for_the_rest = 64;
    constexpr std::uint64_t per_connection = 4;
    if (!open_files) return most;
    const std::uint64_t spare =
        *open_files > kept_for_the_rest ? *open_files - kept_for_the_rest : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / per_connection, 1, most));
}

}  // namespace tarnwick
