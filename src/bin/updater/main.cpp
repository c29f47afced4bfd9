#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "bin/updater/release_key.hpp"
#include "bin/updater/run_update.hpp"
#include "support/open_files.hpp"
#include "support/os_error.hpp"
#include "support/report_output.hpp"
#include "support/run_error.hpp"
#include "support/runtime.hpp"
#include "support/signals.hpp"
#include "support/terminal.hpp"

#ifdef _WIN32
#include <vector>

#include "text/utf16.hpp"
#endif

using namespace tarnwick;

namespace {

int run(int argc, char** argv) {
    // Before any thread exists, so that every thread's writes fail as writes, and so that a
    // large --count may hold many connections open at once.
    ignore_write_signals();
    raise_open_file_limit();
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::system_error& e) {
        write_stderr("Failed building the Runtime: " + os_error_text(e.code().value()) + "\n");
        return 101;
    } catch (const std::exception& e) {
        write_stderr(std::string{"Failed building the Runtime: "} + e.what() + "\n");
        return 101;
    }

    // The run itself executes on this thread; downloads and file work use the runtime.
    asio::io_context main_context{1};
    std::expected<void, RunError> result;
    asio::co_spawn(main_context, run_update(argc, argv, built_in_release_key()),
                   [&](std::exception_ptr failure, std::expected<void, RunError> outcome) {
                       if (!failure) {
                           result = std::move(outcome);
                           return;
                       }
                       std::string what = "unknown failure";
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           what = e.what();
                       } catch (...) {
                       }
                       result = std::unexpected(make_run_error("Internal error: " + what));
                   });
    main_context.run();
    runtime->shutdown();

    if (!result) {
        if (!result.error().reported) {
            print_stderr("Error: " + format_report(result.error()) + "\n");
        }
        flush_stdout();
        return result.error().exit_status;
    }
    flush_stdout();
    return 0;
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16; the program reads them as WTF-8, so an argument holding an
// unpaired surrogate is refused by the command line as text that is not valid.
int wmain(int argc, wchar_t** wide_argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const std::wstring_view argument{wide_argv[i]};
        arguments.push_back(from_utf16(std::u16string_view{
            reinterpret_cast<const char16_t*>(argument.data()), argument.size()}));
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
