/*
 * Joins the system category's text for a code with the number itself.
 */
#include "support/os_error.hpp"

#include <system_error>

namespace tarnwick {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnwick
