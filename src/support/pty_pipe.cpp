/*
 * Searches the name for plain, case-sensitive substrings, so the markers may stand anywhere and in
 * either order.
 */
#include "support/pty_pipe.hpp"

namespace tarnwick {

bool is_msys_pty_pipe_name(std::string_view name) {
    return name.find("-pty") != std::string_view::npos &&
           (name.find("msys-") != std::string_view::npos ||
            name.find("cygwin-") != std::string_view::npos);
}

}  // namespace tarnwick
