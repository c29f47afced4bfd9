/*
 * Finds the user's download folder and the working directory, and compares paths by the POSIX
 * rule.
 */
#include "support/folders.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/user_dirs.hpp"
#include "support/environment.hpp"
#include "support/path_equality.hpp"

namespace tarnwick {

std::optional<std::string> downloads_folder() {
    return read_user_dir("XDG_DOWNLOAD_DIR", environment("XDG_CONFIG_HOME"), environment("HOME"));
}

std::expected<std::string, FileError> current_directory() {
    std::string buffer(256, '\0');
    // getcwd fails with ERANGE while the buffer is too small, so it doubles from 256 to 512 and on
    // until the path and its terminator fit.
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) return std::unexpected(file_error(errno));
        buffer.resize(buffer.size() * 2);
    }
}

bool same_path(std::string_view a, std::string_view b) { return posix_paths_equal(a, b); }

}  // namespace tarnwick
