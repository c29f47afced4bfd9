#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The last component of the program path, as typed (".exe" kept or not), for usage lines.
// Windows paths separate with "\" or "/" and may begin with a drive; POSIX paths with "/"
// only. Falls back to the command's own name when the path names no file (empty, a root,
// "..") or is not valid UTF-8; `command_name` is that name.
std::string invoked_name(std::string_view program_path, bool windows_paths,
                         std::string_view command_name = "tarnwick-updater");

// The same for the paths of the platform this program was built for.
std::string invoked_name(std::string_view program_path,
                         std::string_view command_name = "tarnwick-updater");

}  // namespace tarnwick
