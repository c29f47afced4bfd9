#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick {

// The host part of a URL as both HTTP clients take it (libcurl's rule): percent escapes are
// decoded, and a host that then holds a blank, a control character or any of
// /:#?!@{}[]\$'"^`*<>=;,+&() is refused before any name is looked up. Returns the decoded
// host, or the cause "bad hostname". IPv6 literals in brackets are not for this check.
std::expected<std::string, std::string> checked_host_name(std::string_view host);

}  // namespace tarnwick
