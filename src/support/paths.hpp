#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The installation folder joined with a manifest path by the platform's join:
// "./" + path with backslashes as "/" on POSIX, ".\" + path on Windows.
std::string join_local_path(std::string_view install_dir, std::string_view manifest_path);

}  // namespace tarnwick
