#pragma once

#include <string_view>

namespace tarnwick {

// The public key file named by TARNWICK_RELEASE_KEY when the program was configured, as
// its text; empty for a build without one. Defined by a source that CMake writes.
std::string_view built_in_release_key();

}  // namespace tarnwick
