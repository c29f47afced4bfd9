#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick {

// The text with every "%" followed by two hexadecimal digits replaced by that byte; a "%"
// that starts no escape stays as it is.
std::string percent_decode(std::string_view text);

// The host part of a URL (without brackets, port or user) as both programs connect to it, so
// that the same text reaches the same host on every platform:
// - percent escapes are decoded, and a host that then holds a blank, a control character or
//   any of /:#?!@{}[]\$'"^`*<>=;,+&() is refused before any name is looked up ("bad
//   hostname");
// - a name with a byte beyond ASCII is refused too (its cause says to write the name's ASCII
//   "xn--" form): the systems' name libraries map such names each their own way;
// - letters are taken in lower case, and one trailing dot is dropped ("LOCALHOST." is
//   "localhost");
// - a host whose last label is a number is an IPv4 address in any of the forms browsers take
//   ("127.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433") and becomes its dotted form
//   ("127.0.0.1"); one that is no valid address is refused ("bad IPv4 address").
// Returns the host to connect to, or the cause.
std::expected<std::string, std::string> checked_host_name(std::string_view host);

}  // namespace tarnwick
