#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The value of an environment variable, or nothing when it is not set. On Windows the
// variable is read as wide text, so values outside the ANSI code page arrive intact.
std::optional<std::string> environment(const char* name);

// Sets the variable for this process, or removes it when `value` is empty (tests).
void set_environment(const char* name, std::optional<std::string_view> value);

}  // namespace tarnwick
