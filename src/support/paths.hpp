#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The installation folder joined with a manifest path by the platform's join:
// "./" + path with backslashes as "/" on POSIX, ".\" + path on Windows.
std::string join_local_path(std::string_view install_dir, std::string_view manifest_path);

// Why this system cannot store a file at the manifest path, as the failure of its download:
// on Windows a device name, a character it does not allow or a trailing dot or space
// (windows_storage_problem); nothing on POSIX, which stores any such name.
std::optional<std::string> local_storage_problem(std::string_view manifest_path);

}  // namespace tarnwick
