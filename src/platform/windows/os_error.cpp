#include "support/os_error.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_errors.hpp"
#include "support/file_error.hpp"

namespace tarnwick {

namespace {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view text{buffer, buffer != nullptr ? length : 0};
    // The system's messages end in a line break, which has no place inside our lines.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    std::string message = narrow(text);
    if (buffer != nullptr) LocalFree(buffer);
    return message;
}

}  // namespace

FileError file_error(int code, FileErrorKind kind) {
    const auto unsigned_code = static_cast<DWORD>(code);
    std::string message = system_message(unsigned_code);
    // WinHTTP's codes have no system message; the client keeps their texts.
    if (message.empty()) message = winhttp_error_text(unsigned_code);
    if (message.empty()) message = "Unknown error";
    return FileError{kind, std::move(message), code};
}

FileError file_error(int code) {
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return file_error(code, missing ? FileErrorKind::missing : FileErrorKind::other);
}

std::string os_error_text(int code) {
    return file_error(code).detail + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnwick
