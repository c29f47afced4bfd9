#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The name under which two joined local paths are the same file on this platform: equal
// keys mean one file, so writes to it must not overlap.
std::string local_file_key(std::string_view local_path);

// POSIX: names are compared exactly; only "/" separates, and empty or "." components are
// dropped because they never change which file is meant.
std::string posix_file_key(std::string_view local_path);

// Windows: "/" and "\" both separate, empty or "." components are dropped and letters are
// compared without case (ASCII only here; the platform may fold further).
std::string windows_file_key(std::string_view local_path);

}  // namespace tarnwick
