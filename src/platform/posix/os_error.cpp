#include "support/os_error.hpp"

#include <cstring>

namespace tarnwick {

namespace {

// strerror_r is the GNU form (returns the text) or the XSI form (fills the buffer),
// depending on the C library's feature macros.
[[maybe_unused]] const char* system_message(const char* text, const char*) { return text; }
[[maybe_unused]] const char* system_message(int, const char* buffer) { return buffer; }

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    return std::string{system_message(strerror_r(code, buffer, sizeof buffer), buffer)} +
           " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnwick
