#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

// The parsed options; written once by parse_args and only read afterwards.
struct Args {
    bool start = false;
    std::uint64_t count = 3;
    bool dry_run = false;
};

// What ends the process inside the parser: help or version on standard output (0), or a
// command-line error on standard error (2).
struct CliExit {
    std::string text;
    bool to_stderr = false;
    int status = 0;
};

// Parses the command line (program path first), as raw bytes. Pure: prints nothing.
std::variant<Args, CliExit> parse_command_line(const std::vector<std::string>& argv);

// Parses the process's command line; prints help, version or an error and ends the
// process itself for them.
Args parse_args(int argc, char** argv);

}  // namespace tarnwick
