#include "download/download_files.hpp"

#include <cstdlib>
#include <map>
#include <set>

#include "download/progress_board.hpp"
#include "download/scheduling.hpp"
#include "download/staging.hpp"
#include "download/update_file.hpp"
#include "support/environment.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

DownloadSettings download_settings() {
    DownloadSettings settings;
    // A server that stops sending must not hold a slot, and the whole run, for ever.
    settings.request = request_options_from_environment();
    const auto retries = environment("TARNWICK_RETRIES");
    settings.retries = retry_count(retries ? retries->c_str() : nullptr);
    const auto threshold = environment("TARNWICK_STAGING_THRESHOLD");
    settings.staging_threshold = staging_threshold(threshold ? threshold->c_str() : nullptr);
    return settings;
}

// The staging files each folder of the step may keep: those of the files it lists.
using KeptStaging = std::map<std::string, std::set<std::string>>;

KeptStaging staging_of(const std::vector<OutOfDateFile>& out_of_date,
                       const std::string& install_dir) {
    KeptStaging kept;
    for (const auto& file : out_of_date) {
        const std::string local_path = join_local_path(install_dir, file.path);
        kept[parent_folder(local_path)].insert(staging_name(file.path, file.entry.hash));
    }
    return kept;
}

// After the step, a staging file is left only where its file failed and may be resumed:
// the others were renamed into place, or belong to a version the manifest no longer lists.
void sweep_staging(const KeptStaging& kept) {
    for (const auto& [folder, names] : kept) {
        for (const auto& entry : folder_entry_names(folder)) {
            if (!is_staging_entry(entry)) continue;
            const std::string owner = staging_name_of_entry(entry);
            // A file still staged was not completed: it keeps its bytes for the next run.
            if (names.contains(owner)) continue;
            remove_file(folder + "/" + entry);
        }
    }
}

}  // namespace

asio::awaitable<std::vector<std::string>> download_files(std::vector<OutOfDateFile> out_of_date,
                                                         std::uint64_t count,
                                                         std::shared_ptr<HttpClient> client,
                                                         std::string base_url,
                                                         std::string install_dir) {
    auto board = DownloadBoard::create();
    const LineStyle style = file_line_style();
    const DownloadSettings settings = download_settings();
    KeptStaging staging = staging_of(out_of_date, install_dir);

    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto step = schedule_file_tasks(std::move(out_of_date), count, std::move(base_url),
                                    std::move(install_dir), *board, style,
                                    [client = std::move(client), settings](FileJob job) {
                                        return update_file(std::move(job), client, settings);
                                    });
    auto failures = co_await std::move(step);
    try {
        auto sweep = run_blocking([&staging] {
            sweep_staging(staging);
            return true;
        });
        co_await std::move(sweep);
    } catch (const BackgroundTaskFailed&) {
        // Leftovers only cost disk space; the next run sweeps again.
    }
    co_return failures;
}

}  // namespace tarnwick
