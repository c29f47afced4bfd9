/*
 * Splits the folder off a path as text alone and drives a partial writer until its bytes are gone.
 */
#include "support/file_write.hpp"

#include <algorithm>

namespace tarnwick {

std::string parent_folder(std::string_view local_path) {
    return std::string{parent_folder_view(local_path)};
}

std::string_view parent_folder_view(std::string_view local_path) {
    // Both separators end a folder name: on Windows either may appear in a manifest path.
    auto end = local_path.find_last_of("/\\");
    if (end == std::string_view::npos) return ".";
    // The separator is the root itself: "/x.pak" gives "/", not an empty name.
    if (end == 0) return local_path.substr(0, 1);
    return local_path.substr(0, end);
}

std::expected<void, FileError> write_all(std::string_view bytes, const WriteSome& write_some) {
    while (!bytes.empty()) {
        auto written = write_some(bytes);
        if (!written) return std::unexpected(std::move(written.error()));
        if (*written == 0) return std::unexpected(FileError{FileErrorKind::other, "write zero"});
        // Capped, as removing more than is left would be undefined.
        bytes.remove_prefix(std::min(*written, bytes.size()));
    }
    return {};
}

}  // namespace tarnwick
