/*
 * Works out what an interrupted update leaves on disk and reports it before the run ends. The
 * coroutine looks up the kept staging files in the background, prints one line for each on
 * standard error, and returns an error already marked as reported. The lookup goes through the
 * manifest and matches staging names against folder listings that it caches while it runs.
 */
#include "bin/updater/stopped_run.hpp"

#include "support/byte_size.hpp"

#include <map>
#include <optional>
#include <set>

#include "download/staging.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/interrupt.hpp"
#include "support/paths.hpp"
#include "support/report_output.hpp"
#include "support/runtime.hpp"
#include "support/staging_file.hpp"
#include "text/shown_text.hpp"

namespace tarnwick {

std::string stop_report(const std::vector<KeptFile>& kept, bool terminal) {
    if (kept.empty()) return "Stopped before the update completed; run again to finish it.\n";
    std::string report;
    for (const auto& file : kept) {
        report += "Stopped: " + byte_size(file.bytes) + " of " +
                  shown_on(file.path, terminal) + " kept; run again to continue.\n";
    }
    return report;
}

std::vector<KeptFile> kept_staging_files(const Manifest& manifest, const std::string& install_dir) {
    // The staging files in each folder, looked for once per folder.
    std::map<std::string, std::set<std::string>, std::less<>> staged;
    std::vector<KeptFile> kept;
    // Going through the manifest rather than the folders gives the report its order and leaves out
    // staging files that no listed version owns.
    for (const auto& file : manifest) {
        const std::string local_path = join_local_path(install_dir, file.path);
        const std::string folder = parent_folder(local_path);
        auto found = staged.find(folder);
        if (found == staged.end()) {
            std::set<std::string> names;
            for (auto& entry : folder_entry_names(folder)) {
                if (entry.ends_with(".part") && is_staging_entry(entry)) {
                    names.insert(std::move(entry));
                }
            }
            found = staged.emplace(folder, std::move(names)).first;
        }
        if (found->second.empty()) continue;
        // The name depends on both the path and the hash, so bytes staged for another version of
        // the same file do not match.
        const std::string name = staging_name(file.path, file.entry.hash);
        if (!found->second.contains(name)) continue;
        // A file that cannot be opened, or that holds no bytes, is left out without an error.
        const auto reader = FileReader::open(sibling_path(local_path, name));
        if (reader && reader->size() > 0) kept.push_back({std::string{file.path}, reader->size()});
    }
    return kept;
}

asio::awaitable<RunError> stopped_run(const Manifest& manifest, std::string install_dir,
                                      bool stderr_terminal) {
    std::vector<KeptFile> kept;
    try {
        // The lambda borrows its arguments: `install_dir` is the coroutine's own copy, but the
        // caller must keep `manifest` alive until this finishes.
        auto look = run_blocking([&] { return kept_staging_files(manifest, install_dir); });
        kept = co_await std::move(look);
    } catch (const BackgroundTaskFailed&) {
        // Nothing can be named: the general line says what to do all the same.
    }
    print_stderr(stop_report(kept, stderr_terminal));
    RunError stopped = make_run_error("stopped");
    stopped.exit_status = interrupted_exit_status();
    // The report is already out, so this flag must go with the error or the stop would be printed
    // twice.
    stopped.reported = true;
    co_return stopped;
}

}  // namespace tarnwick
