// The command-line parser over arbitrary arguments, NUL-separated, the first being the
// program path: it must answer with options or with help, version or an error text and
// the matching status, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bin/updater/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input{reinterpret_cast<const char*>(data), size};
    std::vector<std::string> argv{"tarnwick-updater"};
    while (!input.empty()) {
        const std::size_t end = input.find('\0');
        argv.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    const auto parsed = tarnwick::parse_command_line(argv);
    if (const auto* exit = std::get_if<tarnwick::CliExit>(&parsed)) {
        const bool error = exit->status == 2 && exit->to_stderr &&
                           exit->text.starts_with("error: ") && exit->text.ends_with("'.\n");
        const bool shown = exit->status == 0 && !exit->to_stderr && exit->text.ends_with("\n");
        if (!error && !shown) std::abort();
    } else if (std::get<tarnwick::Args>(parsed).count == 0) {
        std::abort();  // a count of 0 is refused: no download could ever start
    }
    return 0;
}
