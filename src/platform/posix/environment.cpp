/*
 * Reads, sets and removes variables of the process's own environment, keeping one that is set but
 * empty distinct from one that is missing.
 */
#include "support/environment.hpp"

#include <cstdlib>

namespace tarnwick {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string{value};
}

void set_environment(const char* name, std::optional<std::string_view> value) {
    if (value) {
        ::setenv(name, std::string{*value}.c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace tarnwick
