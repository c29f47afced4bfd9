#include "support/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "support/file_error.hpp"

namespace tarnwick {

namespace {

// strerror_r is the GNU form (returns the text) or the XSI form (fills the buffer),
// depending on the C library's feature macros.
[[maybe_unused]] const char* system_message(const char* text, const char*) { return text; }
[[maybe_unused]] const char* system_message(int, const char* buffer) { return buffer; }

}  // namespace

FileError file_error(int code, FileErrorKind kind) {
    char buffer[256] = {};
    return FileError{kind, system_message(strerror_r(code, buffer, sizeof buffer), buffer), code};
}

FileError file_error(int code) {
    // A component that is no folder means no file there either.
    if (code == ENOENT || code == ENOTDIR) return file_error(code, FileErrorKind::missing);
    if (code == EISDIR) return file_error(code, FileErrorKind::not_regular);
    return file_error(code, FileErrorKind::other);
}

std::string os_error_text(int code) {
    return file_error(code).detail + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnwick
