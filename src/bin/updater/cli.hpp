#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_exit.hpp"

namespace tarnwick {

// The parsed options; written once by parse_args and only read afterwards.
struct Args {
    bool start = false;
    std::uint64_t count = 3;
    bool dry_run = false;
};

// Parses the command line (program path first), as raw bytes. Pure: prints nothing.
std::variant<Args, CliExit> parse_command_line(const std::vector<std::string>& argv);

// Parses the process's command line; prints help, version or an error and ends the
// process itself for them.
Args parse_args(int argc, char** argv);

}  // namespace tarnwick
