#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_error.hpp"

namespace tarnwick {

// The user's Downloads folder as the system names it, or nothing when it names none
// (the guard is then skipped).
std::optional<std::string> downloads_folder();

// The process's current working directory. Fails with the system's error.
std::expected<std::string, FileError> current_directory();

// Whether two of this system's paths are equal component by component, nothing resolved.
bool same_path(std::string_view a, std::string_view b);

}  // namespace tarnwick
