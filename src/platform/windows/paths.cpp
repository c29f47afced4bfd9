#include "support/paths.hpp"

#include "support/windows_names.hpp"

namespace tarnwick {

// Windows takes both separators, so the manifest path goes in unchanged.
std::string join_local_path(std::string_view install_dir, std::string_view manifest_path) {
    std::string joined{install_dir};
    joined.push_back('\\');
    joined.append(manifest_path);
    return joined;
}

std::optional<std::string> local_storage_problem(std::string_view manifest_path) {
    return windows_storage_problem(manifest_path);
}

}  // namespace tarnwick
