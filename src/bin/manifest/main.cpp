#include <string>
#include <variant>
#include <vector>

#include "bin/manifest/publish.hpp"
#include "support/terminal.hpp"

using namespace tarnwick;

int main(int argc, char** argv) {
    auto parsed = parse_publish_command_line(std::vector<std::string>(argv, argv + argc));
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        (exit->to_stderr ? write_stderr : write_stdout)(exit->text);
        return exit->status;
    }
    if (auto result = publish(std::get<PublishArgs>(parsed)); !result) {
        write_stderr("Error: " + format_report(result.error()) + "\n");
        return 1;
    }
    return 0;
}
