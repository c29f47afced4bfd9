#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The bytes as UTF-8 text for display: valid sequences pass unchanged, and each maximal
// ill-formed part becomes U+FFFD. Used for system paths, which need not be valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tarnwick
