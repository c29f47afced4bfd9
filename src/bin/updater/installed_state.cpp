/*
 * Carries the record of installed files through one update run: run_update loads it, marks it
 * unfinished before downloading, and at the end replaces it with one built from what was verified
 * and placed. File work goes to the blocking pool while the coroutine waits, so the lambdas can
 * borrow its locals and parameters. A BackgroundTaskFailed is swallowed, so losing the record does
 * not by itself fail the update. A dry run only lists the files that could be removed.
 */
#include "bin/updater/installed_state.hpp"

#include <algorithm>

#include "bin/updater/launch.hpp"
#include "manifest/dropped_files.hpp"
#include "support/paths.hpp"
#include "support/report_output.hpp"
#include "support/runtime.hpp"
#include "text/shown_text.hpp"

namespace tarnwick {

asio::awaitable<std::optional<InstallRecord>> load_install_record(std::string install_dir) {
    try {
        auto read = run_blocking([&install_dir] { return read_install_record(install_dir); });
        co_return co_await std::move(read);
    } catch (const BackgroundTaskFailed&) {
        co_return std::nullopt;
    }
}

void RunRecord::placed(const std::string& path) {
    // Downloads may report from several threads at once, and an unguarded push_back would corrupt
    // the vector.
    std::lock_guard lock{mutex};
    placed_paths.push_back(path);
}

asio::awaitable<void> mark_update_under_way(RunRecord& run) {
    // With no record, or one already incomplete, there is no claim to withdraw and nothing is
    // written.
    if (!run.previous || !run.previous->complete) co_return;
    // The record in memory says so too: nothing later asks whether the last run completed.
    run.previous->complete = false;
    try {
        auto write = run_blocking(
            [&run] { return write_install_record(run.install_dir, *run.previous).has_value(); });
        co_await std::move(write);
    } catch (const BackgroundTaskFailed&) {
    }
}

asio::awaitable<std::vector<std::string>> finish_install_record(RunRecord& run,
                                                                const Manifest& manifest,
                                                                bool complete) {
    std::vector<std::string> removed;
    auto work = [&] {
        InstallRecord record;
        const auto folder = file_identity(run.install_dir);
        // Without the folder's identity the work stops here: dropped files stay and no new record
        // is written.
        if (!folder) return false;
        record.folder = *folder;
        record.release = release_digest(manifest);
        record.complete = complete;
        // This empties run.verified, so the function can serve a run only once.
        record.files = std::move(run.verified);
        for (const auto& path : run.placed_paths) {
            const auto entry = manifest.find(path);
            const auto stamp = file_stamp(join_local_path(run.install_dir, path));
            // A placed file whose stamp cannot be read is left out: 10 verified and 3 placed, one
            // unreadable, give 12 entries.
            if (entry && stamp) record.files.push_back({path, std::string{entry->hash}, *stamp});
        }
        if (complete) {
            removed = remove_dropped_files(run.dropped, run.install_dir, run.verify_all);
        } else {
            // Still to be removed once a run completes the release.
            for (auto& file : run.dropped) record.files.push_back(std::move(file));
        }
        std::sort(record.files.begin(), record.files.end(),
                  [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
        // std::unique merges only neighbours, hence the sort: b, a, b becomes a, b, b and then a,
        // b.
        record.files.erase(std::unique(record.files.begin(), record.files.end(),
                                       [](const RecordedFile& a, const RecordedFile& b) {
                                           return a.path == b.path;
                                       }),
                           record.files.end());
        return write_install_record(run.install_dir, record).has_value();
    };
    try {
        auto done = run_blocking(std::move(work));
        co_await std::move(done);
    } catch (const BackgroundTaskFailed&) {
    }
    co_return removed;
}

asio::awaitable<void> report_dropped_files(const RunRecord& run, bool terminal) {
    std::vector<std::string> removable;
    try {
        auto look = run_blocking([&] {
            for (const auto& file : run.dropped) {
                if (still_as_installed(file, run.install_dir, run.verify_all)) {
                    removable.push_back(file.path);
                }
            }
            return true;
        });
        co_await std::move(look);
    } catch (const BackgroundTaskFailed&) {
    }
    for (const auto& path : removable) {
        print_stdout({"🗑️ No longer part of the game: ", shown_on(path, terminal),
                      "\n"});
    }
}

RunError launch_offline(RunError error) {
    print_stderr("Error: " + format_report(error) + "\n");
    print_stdout({"🚀 The update server cannot be reached: launching the installed game...\n"});
    // A failed start replaces the original error, which is already printed; main then reports the
    // launch failure.
    if (auto launched = start_game(); !launched) return std::move(launched.error());
    // Keeps main from printing the error twice, while its exit status is still returned.
    error.reported = true;
    return error;
}

}  // namespace tarnwick
