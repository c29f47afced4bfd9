#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The encoding label given by the charset parameter of a content-type value, or "utf-8"
// when there is no header, no such parameter or the value does not parse.
std::string charset_label(std::optional<std::string_view> content_type);

// Decodes bytes to UTF-8 text the way the WHATWG Encoding Standard's decode step does:
// a byte-order mark wins over the label, an unknown label means UTF-8, and malformed
// input becomes U+FFFD. Never fails.
std::string decode_text(std::string_view bytes, std::string_view label);

// The same, taking the bytes: when they are UTF-8 already (by label or byte-order mark) and
// valid, the text is made in their own memory, so a large body is never held twice.
std::string decode_text_in_place(std::string bytes, std::string_view label);

}  // namespace tarnwick
