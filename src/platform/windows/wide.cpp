#include "platform/windows/wide.hpp"

#include "text/utf16.hpp"

namespace tarnwick {

namespace {

// Folders are limited shorter than files (room for an 8.3 name), so that limit decides.
constexpr std::size_t classic_limit = MAX_PATH - 12;

}  // namespace

std::wstring wide(std::string_view wtf8) {
    const std::u16string text = to_utf16(wtf8);
    return std::wstring{text.begin(), text.end()};
}

std::string narrow(std::wstring_view utf16) {
    return from_utf16(
        std::u16string_view{reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()});
}

std::wstring verbatim_path(std::wstring_view full_path) {
    if (full_path.starts_with(L"\\\\?\\") || full_path.starts_with(L"\\\\.\\")) {
        return std::wstring{full_path};
    }
    if (full_path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring{full_path.substr(2)};
    return L"\\\\?\\" + std::wstring{full_path};
}

std::wstring file_api_path(std::string_view path) {
    std::wstring text = wide(path);
    if (text.size() < classic_limit || text.starts_with(L"\\\\?\\")) return text;
    // A verbatim path is taken literally: "/" and "." must be resolved before the prefix.
    DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) return text;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size()) return text;
    full.resize(size);
    return verbatim_path(full);
}

}  // namespace tarnwick
