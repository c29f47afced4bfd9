#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The paths where `name` is looked for, in order: the folder of the running program, then
// each non-empty entry of PATH (`path_variable`). The working directory is not among them,
// and an empty PATH entry does not stand for it.
std::vector<std::string> program_candidates(std::string_view name,
                                            std::optional<std::string_view> own_folder,
                                            std::optional<std::string_view> path_variable);

// The folder part of a program's path: "/opt/game" for "/opt/game/updater", "/" for
// "/updater". Nothing for a path without a "/".
std::optional<std::string_view> folder_of(std::string_view program_path);

}  // namespace tarnwick
