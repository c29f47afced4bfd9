/*
 * Works out where a program may be found, purely from the text of paths: nothing here asks whether
 * a file exists, so the caller has to test the candidates in order.
 */
#include "platform/posix/program_search.hpp"

namespace tarnwick {

namespace {

std::string join(std::string_view folder, std::string_view name) {
    std::string path{folder};
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
    return path;
}

}  // namespace

std::vector<std::string> program_candidates(std::string_view name,
                                            std::optional<std::string_view> own_folder,
                                            std::optional<std::string_view> path_variable) {
    std::vector<std::string> candidates;
    if (own_folder && !own_folder->empty()) candidates.push_back(join(*own_folder, name));
    if (path_variable) {
        std::string_view rest = *path_variable;
        for (;;) {
            // For "/a::/b" the entries are "/a", "" and "/b". The last one has no colon, so substr
            // takes the remainder and the loop ends before end + 1 could wrap around.
            const auto end = rest.find(':');
            const std::string_view entry = rest.substr(0, end);
            if (!entry.empty()) candidates.push_back(join(entry, name));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return candidates;
}

std::optional<std::string_view> folder_of(std::string_view program_path) {
    const auto slash = program_path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // A slash at index 0 is kept, or "/updater" would give an empty folder. The view points into
    // program_path and must not outlive it.
    return program_path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace tarnwick
