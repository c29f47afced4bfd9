/*
 * Forwards a local path unchanged to the shared POSIX key function.
 */
#include "support/file_key.hpp"

namespace tarnwick {

std::string local_file_key(std::string_view local_path) { return posix_file_key(local_path); }

}  // namespace tarnwick
