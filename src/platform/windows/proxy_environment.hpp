#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/windows/http_url.hpp"

namespace tarnwick {

// The proxy variables as a curl-based program reads them; an empty value counts as unset.
struct ProxyEnvironment {
    std::optional<std::string> https_proxy = std::nullopt;  // https_proxy, else HTTPS_PROXY
    std::optional<std::string> http_proxy = std::nullopt;   // http_proxy only (HTTP_PROXY may come
                                                            // from a request header under CGI)
    std::optional<std::string> all_proxy = std::nullopt;    // all_proxy, else ALL_PROXY
    std::optional<std::string> no_proxy = std::nullopt;     // no_proxy, else NO_PROXY
};

// What the environment says about the proxy for one request.
struct ProxyChoice {
    enum class Kind {
        system,  // no variable applies: the system's settings decide
        direct,  // a variable applies, and no_proxy exempts the host
        named,   // go through `server`
    };
    Kind kind = Kind::system;
    std::string server;    // "host:port" ("[v6]:port"), for `named`
    std::string username;  // from the proxy URL's user information, percent-decoded
    std::string password;
};

// Fails with the cause when the variable that applies names a proxy this client cannot use
// (not plain HTTP, or no host).
std::expected<ProxyChoice, std::string> choose_proxy(const ProxyEnvironment& environment,
                                                     const HttpUrl& url);

// Whether the no_proxy list `list` exempts `host`: "*" exempts every host; otherwise each entry
// (comma or space separated, a leading "." ignored) exempts that host name and every name
// below it, or that address, or with "/bits" every address of that network.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace tarnwick
