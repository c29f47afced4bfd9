#include "support/paths.hpp"

namespace tarnwick {

// Manifest paths may use either separator; on POSIX only "/" separates.
std::string join_local_path(std::string_view install_dir, std::string_view manifest_path) {
    std::string joined{install_dir};
    joined.push_back('/');
    for (char c : manifest_path) joined.push_back(c == '\\' ? '/' : c);
    return joined;
}

}  // namespace tarnwick
