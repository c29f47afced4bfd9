#include "bin/updater/run_update.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "bin/updater/cli.hpp"
#include "bin/updater/install_guard.hpp"
#include "bin/updater/launch.hpp"
#include "bin/updater/step_report.hpp"
#include "bin/updater/stopped_run.hpp"
#include "download/download_files.hpp"
#include "manifest/fetch_manifest.hpp"
#include "manifest/local_files.hpp"
#include "manifest/release_record.hpp"
#include "manifest/urls.hpp"
#include "support/file_write.hpp"
#include "support/http_client.hpp"
#include "support/interrupt.hpp"
#include "support/key_files.hpp"
#include "support/paths.hpp"
#include "support/terminal.hpp"
#include "text/terminal_safe.hpp"

namespace tarnwick {

namespace {

// A run whose downloads failed must not look like a success: it ends with an error that
// lists every file that could not be updated. Each line holds the manifest's path and the
// server's or the system's words, so a terminal gets them made safe (the report goes to
// standard error).
RunError download_failures(const std::vector<std::string>& failures, std::size_t total,
                           bool stderr_terminal) {
    std::string message = std::to_string(failures.size()) + " of " + std::to_string(total) +
                          " file(s) could not be updated:";
    for (const auto& line : failures) message += "\n  " + shown_on(line, stderr_terminal);
    return make_run_error(std::move(message));
}

// An error of the manifest road quotes what the server sent (a status, a body, a name); its
// messages are single lines, made safe for the terminal that shows the report.
RunError shown_on(RunError error, bool stderr_terminal) {
    if (!stderr_terminal) return error;
    error.message = terminal_safe(error.message);
    for (auto& cause : error.causes) cause = terminal_safe(cause);
    return error;
}

}  // namespace

asio::awaitable<std::expected<void, RunError>> run_update(int argc, char** argv,
                                                          std::string_view release_key_pem) {
    const Args args = parse_args(argc, argv);
    std::optional<ReleasePublicKey> release_key;
    if (!release_key_pem.empty()) {
        auto key = read_public_key(release_key_pem);
        if (!key) {
            co_return std::unexpected(
                make_run_error("The built-in release key cannot be read: " + key.error()));
        }
        release_key = *key;
    }
    const auto started_at = std::chrono::steady_clock::now();
    const std::string url = base_url();
    const std::string install_dir = ".";
    const TerminalFacts terminals{is_terminal(StdStream::out), is_terminal(StdStream::err)};

    auto client = HttpClient::create();
    if (!client) co_return std::unexpected(make_run_error(std::move(client.error())));

    auto guard = check_install_location();
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    if (*guard == GuardOutcome::declined) co_return std::expected<void, RunError>{};

    print_step(1, " 🔍 Fetching manifest...");
    auto fetch = fetch_manifest(**client, url, release_key ? &*release_key : nullptr);
    auto manifest = co_await std::move(fetch);
    if (!manifest) co_return std::unexpected(shown_on(std::move(manifest.error()), terminals.err));
    if (release_key) {
        if (auto fresh = check_release_freshness(*manifest, install_dir); !fresh)
            co_return std::unexpected(std::move(fresh.error()));
    }

    print_step(2, " 🔍 Comparing local files...");
    auto out_of_date =
        co_await compare_local_files(*manifest, install_dir, args.dry_run, terminals);
    if (!out_of_date) co_return std::unexpected(std::move(out_of_date.error()));
    const std::size_t count = out_of_date->size();

    if (args.dry_run) {
        print_step(3,
                   " 🔍 Dry-run complete. " + std::to_string(count) + " file(s) would be updated.");
        co_return std::expected<void, RunError>{};
    }

    print_step(3, " 🚚 Downloading " + std::to_string(count) + " file(s)...");
    // Staging files are looked for in every folder of the release, not only where files are
    // fetched: one for a version the manifest no longer lists must not outlive this run.
    std::set<std::string> folders;
    for (const auto& file : *manifest) {
        folders.insert(parent_folder(join_local_path(install_dir, file.path)));
    }
    // From here on Ctrl-C stops the downloads and keeps what arrived; before, it ended the
    // process with nothing written. A stopped run records nothing and starts nothing.
    stop_cleanly_on_interrupt();
    const InterruptWake stop_requests{[raw = client->get()] { raw->stop(); }};
    auto failures = co_await download_files(std::move(*out_of_date), args.count, *client, url,
                                            install_dir, std::move(folders));
    if (interrupted()) {
        auto stopped = stopped_run(*manifest, install_dir, terminals.err);
        co_return std::unexpected(co_await std::move(stopped));
    }
    if (!failures.empty())
        co_return std::unexpected(download_failures(failures, count, terminals.err));
    // Only a release whose every file is in place counts as installed.
    if (release_key) {
        if (auto recorded = record_installed_release(*manifest, install_dir); !recorded)
            co_return std::unexpected(std::move(recorded.error()));
    }

    auto elapsed = std::chrono::steady_clock::now() - started_at;
    print_step(4, " ✅ Update complete in " + elapsed_text(elapsed));

    co_return launch_game(args.start);
}

}  // namespace tarnwick
