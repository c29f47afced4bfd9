#include "platform/windows/proxy_environment.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "support/host_name.hpp"

namespace tarnwick {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The bytes of an IPv4 or IPv6 address written as text; empty when the text is not one.
std::vector<unsigned char> address_bytes(std::string_view text) {
    const std::string terminated{text};
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, terminated.c_str(), bytes) == 1) return {bytes, bytes + 4};
    if (inet_pton(AF_INET6, terminated.c_str(), bytes) == 1) return {bytes, bytes + 16};
    return {};
}

// Whether `entry` ("address" or "address/bits") covers the address `host`.
bool network_covers(std::string_view entry, const std::vector<unsigned char>& host) {
    std::size_t bits = host.size() * 8;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return false;
        bits = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + static_cast<std::size_t>(c - '0');
        }
        entry = entry.substr(0, slash);
    }
    const auto network = address_bytes(entry);
    if (network.size() != host.size() || bits > host.size() * 8) return false;
    for (std::size_t i = 0; i < bits / 8; ++i) {
        if (network[i] != host[i]) return false;
    }
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (network[bits / 8] & mask) == (host[bits / 8] & mask);
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
    if (host.size() > 1 && host.ends_with('.')) host.remove_suffix(1);
    // An address is matched by address or network, never by a name's suffix.
    const auto address = address_bytes(host);
    std::size_t at = 0;
    while (at < list.size()) {
        const auto end = list.find_first_of(", \t", at);
        std::string_view entry = list.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.starts_with('[') && entry.ends_with(']'))
            entry = entry.substr(1, entry.size() - 2);
        if (entry.size() > 1 && entry.ends_with('.')) entry.remove_suffix(1);
        if (entry.empty()) continue;
        if (!address.empty()) {
            if (network_covers(entry, address)) return true;
            continue;
        }
        if (equal_ci(host, entry)) return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            equal_ci(host.substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

std::expected<ProxyChoice, std::string> choose_proxy(const ProxyEnvironment& environment,
                                                     const HttpUrl& url) {
    const std::optional<std::string>& specific =
        url.scheme == "https" ? environment.https_proxy : environment.http_proxy;
    const std::optional<std::string>& value = specific ? specific : environment.all_proxy;
    ProxyChoice choice;
    if (!value) return choice;
    if (environment.no_proxy && no_proxy_matches(*environment.no_proxy, url.host)) {
        choice.kind = ProxyChoice::Kind::direct;
        return choice;
    }
    std::string_view text = *value;
    if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, scheme_end);
        if (!equal_ci(scheme, "http")) {
            return std::unexpected("unsupported proxy scheme \"" + std::string{scheme} + "\"");
        }
        text.remove_prefix(scheme_end + 3);
    }
    text = text.substr(0, text.find_first_of("/?#"));
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = text.substr(0, at);
        const auto colon = userinfo.find(':');
        choice.username = percent_decode(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            choice.password = percent_decode(userinfo.substr(colon + 1));
        }
        text.remove_prefix(at + 1);
    }
    // A proxy without a port listens on 1080, as curl assumes.
    const auto close = text.rfind(']');
    const auto colon = text.rfind(':');
    const bool has_port =
        colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
    const std::string_view host = has_port ? text.substr(0, colon) : text;
    if (host.empty() || host == "[]") return std::unexpected("no host in the proxy setting");
    choice.kind = ProxyChoice::Kind::named;
    choice.server = std::string{host} + ":" +
                    (has_port && colon + 1 < text.size() ? std::string{text.substr(colon + 1)}
                                                         : std::string{"1080"});
    return choice;
}

}  // namespace tarnwick
