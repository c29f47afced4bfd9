#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Why Windows cannot hold a file or folder of this name (one path component, UTF-8), or
// nothing when it can: a reserved device name (with or without an extension), a trailing dot
// or space, or a character that Windows forbids in names.
std::optional<std::string> windows_name_problem(std::string_view name);

}  // namespace tarnwick
