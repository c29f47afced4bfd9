#include "bin/updater/install_guard.hpp"

#include <string>

#include "support/folders.hpp"
#include "support/prompt.hpp"
#include "support/report_output.hpp"
#include "support/terminal.hpp"
#include "text/utf16.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view question =
    "Are you sure you want to install the game here? This may clutter your Downloads folder.";

}  // namespace

std::expected<GuardOutcome, RunError> check_install_location() {
    // Without a known Downloads folder there is nothing to guard against.
    const auto downloads = downloads_folder();
    if (!downloads) return GuardOutcome::proceed;

    auto here = current_directory();
    if (!here) return std::unexpected(make_run_error(to_string(here.error())));
    if (!same_path(*here, *downloads)) return GuardOutcome::proceed;

    print_stdout({"\n⚠️  You are running the updater from your Downloads folder:\n    ",
                  display_wtf8(*downloads), "\n\n"});
    // The warning must stand before the question that refers to it.
    flush_stdout();
    if (ask_yes_no(question) == Answer::yes) return GuardOutcome::proceed;
    print_stdout("❌ Aborted by user.\n");
    return GuardOutcome::declined;
}

}  // namespace tarnwick
