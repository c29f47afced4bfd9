#pragma once

#include <string>

namespace tarnwick {

// What ends the process inside a command-line parser: help or version on standard output
// (0), or a command-line error on standard error (2).
struct CliExit {
    std::string text;
    bool to_stderr = false;
    int status = 0;
};

}  // namespace tarnwick
