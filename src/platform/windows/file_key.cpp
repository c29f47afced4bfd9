#include "support/file_key.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace tarnwick {

// NTFS compares names without case beyond ASCII too (its upper-case table); the
// invariant upper-casing of the whole key comes closest to it.
std::string local_file_key(std::string_view local_path) {
    std::wstring key = wide(windows_file_key(local_path));
    if (key.empty()) return {};
    std::wstring upper(key.size(), L'\0');
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.c_str(),
                                   static_cast<int>(key.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (size <= 0) return narrow(key);
    upper.resize(static_cast<std::size_t>(size));
    return narrow(upper);
}

}  // namespace tarnwick
