#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Where the user-dirs file lives: $XDG_CONFIG_HOME/user-dirs.dirs when that is an absolute
// path, else $HOME/.config/user-dirs.dirs. Nothing when neither is known; an empty value
// counts as unset.
std::optional<std::string> user_dirs_file(std::optional<std::string_view> xdg_config_home,
                                          std::optional<std::string_view> home);

// The folder that the user-dirs file text assigns to `key` (such as "XDG_DOWNLOAD_DIR").
// Lines look like `KEY="$HOME/Folder"` or `KEY="/absolute/folder"`, with backslash escapes
// inside the quotes; "#" lines are comments and the last usable assignment wins. A value
// that is relative, unquoted, or needs $HOME when `home` is unknown is not usable. Nothing
// when no line is usable.
std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          std::optional<std::string_view> home);

// Reads the user-dirs file named by `user_dirs_file` and parses `key` from it. Nothing when
// the file is missing or unreadable, or holds no usable entry.
std::optional<std::string> read_user_dir(std::string_view key,
                                         std::optional<std::string_view> xdg_config_home,
                                         std::optional<std::string_view> home);

}  // namespace tarnwick
