/*
 * Finds the name to show in usage lines by walking the program path from its end, one component at
 * a time, until one names something. The command's own name stands in when none does.
 */
#include "cli/invoked_name.hpp"

#include "text/utf8.hpp"

namespace tarnwick {

std::string invoked_name(std::string_view path, bool windows_paths, std::string_view command_name) {
    const std::string_view separators = windows_paths ? "\\/" : "/";
    // Without this, "C:upd.exe" would keep its drive, as no separator follows the colon.
    if (windows_paths && path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        path.remove_prefix(2);
    }
    // Trailing separators and "." components name no file of their own: "dir/prog/." is prog.
    std::string_view last;
    // For "bin/upd/." the first pass yields ".", the second "upd", which ends the loop.
    while (!path.empty()) {
        const auto cut = path.find_last_of(separators);
        last = cut == std::string_view::npos ? path : path.substr(cut + 1);
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut);
        if (!last.empty() && last != ".") break;
    }
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
        return std::string{command_name};
    }
    return std::string{last};
}

std::string invoked_name(std::string_view program_path, std::string_view command_name) {
#ifdef _WIN32
    return invoked_name(program_path, true, command_name);
#else
    return invoked_name(program_path, false, command_name);
#endif
}

}  // namespace tarnwick
