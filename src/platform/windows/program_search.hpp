#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The folders a bare program name is looked for in, in order, as paths to try: the folder of
// the running program, the system folder, the Windows folder, then each non-empty entry of
// PATH (`path_variable`, split on ";", an entry's surrounding double quotes dropped). The
// working directory is never among them, and an empty PATH entry does not stand for it.
std::vector<std::string> windows_program_candidates(std::string_view name,
                                                    std::optional<std::string_view> own_folder,
                                                    std::optional<std::string_view> system_folder,
                                                    std::optional<std::string_view> windows_folder,
                                                    std::optional<std::string_view> path_variable);

// The folder part of a program's path ("C:\Games\Tarnwick" for
// "C:\Games\Tarnwick\tarnwick-updater.exe"); nothing for a path without a separator.
std::optional<std::string_view> windows_folder_of(std::string_view program_path);

}  // namespace tarnwick
