#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "bin/updater/run_update.hpp"
#include "support/os_error.hpp"
#include "support/report_output.hpp"
#include "support/run_error.hpp"
#include "support/runtime.hpp"
#include "support/terminal.hpp"

using namespace tarnwick;

int main(int argc, char** argv) {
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
    asio::co_spawn(main_context, run_update(argc, argv),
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
        print_stderr("Error: " + format_report(result.error()) + "\n");
        return 1;
    }
    flush_stdout();
    return 0;
}
