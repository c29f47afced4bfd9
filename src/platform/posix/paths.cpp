/*
 * Builds local paths from manifest paths and reports no storage problem for any folder.
 */
#include "support/paths.hpp"

#include <algorithm>

namespace tarnwick {

// Manifest paths may use either separator; on POSIX only "/" separates.
std::string join_local_path(std::string_view install_dir, std::string_view manifest_path) {
    std::string joined;
    joined.reserve(install_dir.size() + 1 + manifest_path.size());
    joined += install_dir;
    joined += '/';
    // Only the part after this index is rewritten, because a backslash in the install folder is an
    // ordinary character on POSIX.
    const std::size_t start = joined.size();
    joined += manifest_path;
    std::replace(joined.begin() + static_cast<std::ptrdiff_t>(start), joined.end(), '\\', '/');
    return joined;
}

std::optional<std::string> local_storage_problem(std::string_view) { return std::nullopt; }

}  // namespace tarnwick
