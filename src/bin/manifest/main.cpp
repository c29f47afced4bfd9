#include <string>
#include <variant>
#include <vector>

#include "bin/manifest/host_check.hpp"
#include "bin/manifest/publish.hpp"
#include "support/signals.hpp"
#include "support/terminal.hpp"
#include "text/utf16.hpp"

using namespace tarnwick;

namespace {

int run(const std::vector<std::string>& argv) {
    // Before the hashing threads exist, so that a closed pipe on standard output or error
    // fails the write instead of ending the process: the status stays the run's own.
    ignore_write_signals();
    auto parsed = parse_publish_command_line(argv);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        (exit->to_stderr ? write_stderr : write_stdout)(exit->text);
        return exit->status;
    }
    const auto& args = std::get<PublishArgs>(parsed);
    if (args.check) {
        auto served = check_host({*args.check, args.check_key, args.count});
        if (!served) {
            write_stderr("Error: " + format_report(served.error()) + "\n");
            return 1;
        }
        return *served ? 0 : 1;
    }
    if (auto result = publish(args); !result) {
        write_stderr("Error: " + format_report(result.error()) + "\n");
        return 1;
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
// The wide entry point: the narrow one would get the arguments in the ANSI code page, which
// loses every name outside it.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::wstring_view arg{argv[i]};
        args.push_back(from_utf16(std::u16string(arg.begin(), arg.end())));
    }
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
