#pragma once

#include <string_view>

namespace tarnwick {

// Path equality as the install-location guard needs it: the two texts are split into
// components and the sequences compared. Nothing is resolved: no "..", no links, no case
// folding beyond what is stated, no Unicode normalisation. Identical texts are always equal.

// Windows paths (UTF-8 or WTF-8 text). A path is an optional prefix (drive letter and colon,
// UNC server and share, or a verbatim form beginning with "\\?\"), an optional root
// separator and the names between separators. Both "\" and "/" separate; empty names, a
// trailing separator and "." names outside verbatim paths give no component. Drive letters
// compare without case, everything else as exact text.
bool windows_paths_equal(std::string_view a, std::string_view b);

// POSIX paths: an optional root "/" and the names between "/" separators; empty and "."
// names give no component, everything else compares as exact bytes.
bool posix_paths_equal(std::string_view a, std::string_view b);

}  // namespace tarnwick
