#include "platform/windows/program_search.hpp"

namespace tarnwick {

namespace {

std::string join(std::string_view folder, std::string_view name) {
    std::string path{folder};
    if (!path.ends_with('\\') && !path.ends_with('/')) path.push_back('\\');
    path.append(name);
    return path;
}

void add(std::vector<std::string>& candidates, std::optional<std::string_view> folder,
         std::string_view name) {
    if (folder && !folder->empty()) candidates.push_back(join(*folder, name));
}

}  // namespace

std::vector<std::string> windows_program_candidates(std::string_view name,
                                                    std::optional<std::string_view> own_folder,
                                                    std::optional<std::string_view> system_folder,
                                                    std::optional<std::string_view> windows_folder,
                                                    std::optional<std::string_view> path_variable) {
    std::vector<std::string> candidates;
    add(candidates, own_folder, name);
    add(candidates, system_folder, name);
    add(candidates, windows_folder, name);
    if (path_variable) {
        std::string_view rest = *path_variable;
        for (;;) {
            const auto end = rest.find(';');
            std::string_view entry = rest.substr(0, end);
            // Folders with spaces are often written quoted; the quotes are no part of them.
            if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
                entry = entry.substr(1, entry.size() - 2);
            }
            add(candidates, entry, name);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return candidates;
}

std::optional<std::string_view> windows_folder_of(std::string_view program_path) {
    const auto separator = program_path.find_last_of("\\/");
    if (separator == std::string_view::npos) return std::nullopt;
    // "C:\x.exe" lives in "C:\", not in the drive-relative "C:".
    if (separator == 2 && program_path[1] == ':') return program_path.substr(0, 3);
    return program_path.substr(0, separator == 0 ? 1 : separator);
}

}  // namespace tarnwick
