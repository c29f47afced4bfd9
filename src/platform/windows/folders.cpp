#include "support/folders.hpp"

#include <windows.h>
// Needs the types of windows.h.
#include <shlobj.h>

#include "platform/windows/wide.hpp"
#include "support/path_equality.hpp"

namespace tarnwick {

std::optional<std::string> downloads_folder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path);
    std::optional<std::string> folder;
    // Only plain success counts: any other code means no usable path.
    if (result == S_OK && path != nullptr)
        folder = narrow(std::wstring_view{path, static_cast<std::size_t>(lstrlenW(path))});
    // Freed on every outcome; the pointer may be null.
    CoTaskMemFree(path);
    return folder;
}

std::expected<std::string, FileError> current_directory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (size == 0) return std::unexpected(file_error(static_cast<int>(GetLastError())));
        if (size < buffer.size()) {
            buffer.resize(size);
            return narrow(buffer);
        }
        buffer.resize(size);  // the size needed, terminator included
    }
}

bool same_path(std::string_view a, std::string_view b) { return windows_paths_equal(a, b); }

}  // namespace tarnwick
