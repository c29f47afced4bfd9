#include "bin/updater/run_update.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "bin/updater/cli.hpp"
#include "bin/updater/install_guard.hpp"
#include "bin/updater/installed_state.hpp"
#include "bin/updater/launch.hpp"
#include "bin/updater/step_report.hpp"
#include "bin/updater/stopped_run.hpp"
#include "download/download_files.hpp"
#include "download/patch_sources.hpp"
#include "download/space_check.hpp"
#include "manifest/dropped_files.hpp"
#include "manifest/fetch_manifest.hpp"
#include "manifest/local_files.hpp"
#include "manifest/release_record.hpp"
#include "manifest/urls.hpp"
#include "support/file_write.hpp"
#include "support/folder_lock.hpp"
#include "support/http_client.hpp"
#include "support/interrupt.hpp"
#include "support/key_files.hpp"
#include "support/paths.hpp"
#include "support/report_output.hpp"
#include "support/settings.hpp"
#include "support/terminal.hpp"
#include "text/shown_text.hpp"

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

// One run per folder: two would write the same staging files and replace each other's
// files. The lock is held until the run ends. A dry run only reads, so a folder that cannot
// hold the lock file (read-only media) does not stop it.
std::expected<std::optional<FolderLock>, RunError> lock_folder(const std::string& install_dir,
                                                               bool dry_run) {
    auto lock = FolderLock::take(install_dir);
    if (lock) return std::optional<FolderLock>{std::move(*lock)};
    if (lock.error().held) {
        return std::unexpected(make_run_error(
            "Another tarnwick-updater is already updating this folder; run again once it has "
            "finished"));
    }
    if (dry_run) return std::optional<FolderLock>{};
    return std::unexpected(
        wrap_run_error(std::string{"Cannot create or lock "} + folder_lock_name + " in this folder",
                       make_run_error(std::move(lock.error().text))));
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
    const Settings settings = read_settings();
    const std::string url = base_url(settings.update_host);
    const std::string install_dir = ".";
    const TerminalFacts terminals{is_terminal(StdStream::out), is_terminal(StdStream::err)};

    auto client = HttpClient::create(body_memory_budget(settings.memory_limit));
    if (!client) co_return std::unexpected(make_run_error(std::move(client.error())));

    auto guard = check_install_location();
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    if (*guard == GuardOutcome::declined) co_return std::expected<void, RunError>{};

    auto lock = lock_folder(install_dir, args.dry_run);
    if (!lock) co_return std::unexpected(std::move(lock.error()));

    RunRecord record;
    record.install_dir = install_dir;
    record.verify_all = settings.verify_all;
    auto load = load_install_record(install_dir);
    record.previous = co_await std::move(load);

    print_step(1, " 🔍 Fetching manifest...");
    bool unreachable = false;
    auto fetch = fetch_manifest(**client, url, settings, release_key ? &*release_key : nullptr,
                                &unreachable);
    auto manifest = co_await std::move(fetch);
    if (!manifest) {
        RunError error = shown_on(std::move(manifest.error()), terminals.err);
        // Offline play: an installation that the last run completed can be played while
        // the update host is down.
        if (args.start && unreachable && record.previous && record.previous->complete) {
            co_return std::unexpected(launch_offline(std::move(error)));
        }
        co_return std::unexpected(std::move(error));
    }
    if (release_key) {
        if (auto fresh = check_release_freshness(*manifest, install_dir); !fresh)
            co_return std::unexpected(std::move(fresh.error()));
    }

    print_step(2, " 🔍 Comparing local files...");
    const InstallRecord* vouching =
        record.previous && !record.verify_all ? &*record.previous : nullptr;
    auto compare = compare_local_files(*manifest, install_dir, args.dry_run, terminals, vouching,
                                       args.dry_run ? nullptr : &record.verified);
    auto out_of_date = co_await std::move(compare);
    if (!out_of_date) co_return std::unexpected(std::move(out_of_date.error()));
    const std::size_t count = out_of_date->size();
    if (record.previous) record.dropped = dropped_files(*record.previous, *manifest, install_dir);

    if (args.dry_run) {
        auto report = report_dropped_files(record, terminals.out);
        co_await std::move(report);
        print_step(3,
                   " 🔍 Dry-run complete. " + std::to_string(count) + " file(s) would be updated.");
        co_return std::expected<void, RunError>{};
    }

    // A disk too small for the update is told before any file is asked for.
    auto space_check = check_free_space(*out_of_date, install_dir, settings.staging_threshold);
    if (auto space = co_await std::move(space_check); !space)
        co_return std::unexpected(std::move(space.error()));

    print_step(3, " 🚚 Downloading " + std::to_string(count) + " file(s)...");
    // Staging files are looked for in every folder of the release, not only where files are
    // fetched: one for a version the manifest no longer lists must not outlive this run.
    std::set<std::string> folders;
    for (const auto& file : *manifest) {
        folders.insert(parent_folder(join_local_path(install_dir, file.path)));
    }
    if (count > 0) {
        auto mark = mark_update_under_way(record);
        co_await std::move(mark);
    }
    // From here on Ctrl-C stops the downloads and keeps what arrived; before, it ended the
    // process with nothing written. A stopped run records nothing and starts nothing.
    stop_cleanly_on_interrupt();
    const InterruptWake stop_requests{[raw = client->get()] { raw->stop(); }};
    // Blocks of a patched file may stand in a file the release dropped (an archive renamed
    // or split) or in one that is already current.
    auto sources = patch_sources_of(*manifest, *out_of_date, record.dropped, install_dir,
                                    std::min(settings.staging_threshold, least_patch_source));
    auto download = download_files(
        std::move(*out_of_date), args.count, *client, url, install_dir, settings,
        std::move(folders), [&record](const std::string& path) { record.placed(path); },
        std::move(sources));
    auto failures = co_await std::move(download);
    if (interrupted()) {
        auto stopped = stopped_run(*manifest, install_dir, terminals.err);
        co_return std::unexpected(co_await std::move(stopped));
    }
    auto finish = finish_install_record(record, *manifest, failures.empty());
    const auto removed = co_await std::move(finish);
    if (!failures.empty())
        co_return std::unexpected(download_failures(failures, count, terminals.err));
    if (!removed.empty()) {
        print_stdout({"🗑️ Removed ", std::to_string(removed.size()),
                      " file(s) that the game no longer uses\n"});
    }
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
