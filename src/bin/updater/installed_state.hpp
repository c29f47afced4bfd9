#pragma once

#include <asio.hpp>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/install_record.hpp"
#include "manifest/manifest.hpp"
#include "support/run_error.hpp"

// The update run's use of the record of verified files: read before the manifest, leaned on
// by the comparison, and written anew once the downloads have ended.
namespace tarnwick {

// The record of `install_dir`, read on the blocking pool; nothing when there is no usable
// one.
asio::awaitable<std::optional<InstallRecord>> load_install_record(std::string install_dir);

// What a run collects for the record it writes at its end.
struct RunRecord {
    std::string install_dir;
    bool verify_all = false;                 // TARNWICK_VERIFY=1, read once
    std::optional<InstallRecord> previous;   // the record the run found
    std::vector<RecordedFile> verified;      // files the comparison found current
    std::vector<RecordedFile> dropped;       // recorded files the manifest no longer lists

    // The manifest paths of the files put in place; any thread.
    void placed(const std::string& path);
    std::mutex mutex;
    std::vector<std::string> placed_paths;
};

// Before files are changed: a record that says the last run completed says so no longer,
// so that a run cut short is never taken for a whole installation. Errors are ignored:
// the record only saves work.
asio::awaitable<void> mark_update_under_way(RunRecord& run);

// After the downloads: takes the stamps of the files put in place and writes the record
// for `manifest`, complete when no file failed; a complete run first removes the dropped
// files that still hold what was installed. Returns the paths removed. Errors in writing
// the record are ignored.
asio::awaitable<std::vector<std::string>> finish_install_record(RunRecord& run,
                                                                const Manifest& manifest,
                                                                bool complete);

// The dry run's lines for the dropped files that a complete update would remove.
asio::awaitable<void> report_dropped_files(const RunRecord& run, bool terminal);

// With --start, when the update host cannot be reached and the last run completed: prints
// the error as the end of a run would, says that the installed version starts, and starts
// it. The run then ends with `error`, already reported, so that the status still says the
// update did not take place.
RunError launch_offline(RunError error);

}  // namespace tarnwick
