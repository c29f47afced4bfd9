#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

namespace tarnwick {

// The value of an environment variable, or nothing when it is not set.
inline std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view{value};
}

}  // namespace tarnwick
