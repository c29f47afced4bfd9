#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tarnwick {

// The program's text (WTF-8) as Windows' wide text and back; see text/utf16.hpp.
std::wstring wide(std::string_view wtf8);
std::string narrow(std::wstring_view utf16);

// A path in the form the file functions take whatever its length: paths too long for the
// classic limit are made absolute and given the "\\?\" prefix ("\\?\UNC\" for network
// paths), which lifts it. Shorter paths are handed over as they are.
std::wstring file_api_path(std::string_view path);

// The "\\?\" form of an absolute path as GetFullPathNameW writes it ("C:\a\b",
// "\\server\share\a"); paths already verbatim or device paths are returned unchanged.
std::wstring verbatim_path(std::wstring_view full_path);

}  // namespace tarnwick
