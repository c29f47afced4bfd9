#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick {

// The text with every "%" followed by two hexadecimal digits replaced by that byte; a "%"
// that starts no escape stays as it is.
std::string percent_decode(std::string_view text);

// The host part of a URL as both HTTP clients take it (libcurl's rule): percent escapes are
// decoded, and a host that then holds a blank, a control character or any of
// /:#?!@{}[]\$'"^`*<>=;,+&() is refused before any name is looked up. Returns the decoded
// host, or the cause "bad hostname". IPv6 literals in brackets are not for this check.
std::expected<std::string, std::string> checked_host_name(std::string_view host);

}  // namespace tarnwick
