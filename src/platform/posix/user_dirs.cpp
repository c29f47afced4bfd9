/*
 * Finds a user folder in the desktop's user-dirs file: the path is worked out from the two values
 * passed in, the file is gathered in memory, and its text is scanned line by line for the key. An
 * unknown home, an unreadable file and an unterminated quote all end as the same empty optional.
 */
#include "platform/posix/user_dirs.hpp"

#include "support/file_io.hpp"

namespace tarnwick {

namespace {

void skip_blanks(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
}

std::optional<std::string> parse_line(std::string_view line, std::string_view key,
                                      std::optional<std::string_view> home) {
    skip_blanks(line);
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    skip_blanks(line);
    // The equals sign must follow the key, with at most blanks between, so XDG_DOWNLOAD_DIRS does
    // not match XDG_DOWNLOAD_DIR.
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks(line);
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    std::string value;
    bool closed = false;
    while (!line.empty()) {
        char c = line.front();
        line.remove_prefix(1);
        if (c == '"') {
            closed = true;
            break;
        }
        if (c == '\\' && !line.empty()) {
            c = line.front();
            line.remove_prefix(1);
        }
        value.push_back(c);
    }
    // Text after the closing quote is not looked at, so a trailing note or carriage return does no
    // harm.
    if (!closed) return std::nullopt;

    // The file holds "$HOME/..." or an absolute path; anything else is not a folder we
    // could place.
    constexpr std::string_view home_variable = "$HOME";
    // The variable must end here or at a slash: with home "/h", "$HOME/Music" gives "/h/Music",
    // while "$HOMEDIR/x" is refused below.
    if (value.starts_with(home_variable) &&
        (value.size() == home_variable.size() || value[home_variable.size()] == '/')) {
        if (!home) return std::nullopt;
        return std::string{*home} + value.substr(home_variable.size());
    }
    if (value.starts_with('/')) return value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> user_dirs_file(std::optional<std::string_view> xdg_config_home,
                                          std::optional<std::string_view> home) {
    if (xdg_config_home && xdg_config_home->starts_with('/')) {
        return std::string{*xdg_config_home} + "/user-dirs.dirs";
    }
    if (home && !home->empty()) return std::string{*home} + "/.config/user-dirs.dirs";
    return std::nullopt;
}

std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          std::optional<std::string_view> home) {
    // An empty home would turn "$HOME/Music" into "/Music", so it counts as unknown.
    if (home && home->empty()) home.reset();
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline the rest of the text is the last line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto value = parse_line(line, key, home)) found = std::move(value);
    }
    return found;
}

std::optional<std::string> read_user_dir(std::string_view key,
                                         std::optional<std::string_view> xdg_config_home,
                                         std::optional<std::string_view> home) {
    const auto path = user_dirs_file(xdg_config_home, home);
    if (!path) return std::nullopt;
    std::string text;
    // A chunk may end in the middle of a line, so parsing waits for the whole text.
    if (!read_file_chunks(*path, [&](std::string_view chunk) { text.append(chunk); })) {
        return std::nullopt;
    }
    return parse_user_dir(text, key, home);
}

}  // namespace tarnwick
