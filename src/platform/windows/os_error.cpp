#include "support/os_error.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_errors.hpp"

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

std::string os_error_text(int code) {
    const auto unsigned_code = static_cast<DWORD>(code);
    std::string message = system_message(unsigned_code);
    // WinHTTP's codes have no system message; the client keeps their texts.
    if (message.empty()) message = winhttp_error_text(unsigned_code);
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnwick
