/*
 * Turns a file failure into one line of text for people to read.
 */
#include "support/file_error.hpp"

namespace tarnwick {

std::string to_string(const FileError& error) {
    if (error.os_code == 0) return error.detail;
    return error.detail + " (os error " + std::to_string(error.os_code) + ")";
}

}  // namespace tarnwick
