// Placeholder until the command-line parser lands.
#include "bin/updater/cli.hpp"

#include <cstdlib>

#include "support/terminal.hpp"

namespace tarnwick {

std::variant<Args, CliExit> parse_command_line(const std::vector<std::string>& argv) {
    Args args;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "--dry-run") args.dry_run = true;
        if (argv[i] == "--start") args.start = true;
    }
    return args;
}

Args parse_args(int argc, char** argv) {
    auto parsed = parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        (exit->to_stderr ? write_stderr : write_stdout)(exit->text);
        std::_Exit(exit->status);
    }
    return std::get<Args>(parsed);
}

}  // namespace tarnwick
