#include "download/download_files.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>

#include "download/progress_board.hpp"
#include "download/scheduling.hpp"
#include "download/self_update.hpp"
#include "download/staging.hpp"
#include "download/update_file.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/report_output.hpp"
#include "support/runtime.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

DownloadSettings download_settings(const Settings& run) {
    DownloadSettings settings;
    // A server that stops sending must not hold a slot, and the whole run, for ever.
    settings.request.stall_timeout = run.stall_timeout;
    settings.retries = run.retries;
    settings.staging_threshold = run.staging_threshold;
    if (run.patch_log) settings.patch_log = std::make_shared<PatchLog>();
    return settings;
}

// A staging name's 32 hex digits as 16 bytes: the step keeps one per file, and a step of
// many thousands of small files should not hold their names as strings.
using StagingKey = std::array<unsigned char, 16>;

StagingKey key_of(std::string_view staging_entry) {
    StagingKey key{};
    const std::string_view hex = staging_entry.substr(std::string_view{".tarnwick-"}.size(), 32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        key[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return key;
}

// The staging files each folder of the step may keep: those of the files it lists (sorted).
using KeptStaging = std::map<std::string, std::vector<StagingKey>>;

KeptStaging staging_of(const std::vector<OutOfDateFile>& out_of_date,
                       const std::string& install_dir) {
    KeptStaging kept;
    for (const auto& file : out_of_date) {
        kept[parent_folder(join_local_path(install_dir, file.path))].push_back(
            key_of(staging_name(file.path, file.entry.hash)));
    }
    for (auto& [folder, keys] : kept) std::sort(keys.begin(), keys.end());
    return kept;
}

bool keeps(const KeptStaging::value_type& folder, std::string_view entry) {
    return std::binary_search(folder.second.begin(), folder.second.end(), key_of(entry));
}

// The names of the staging files an earlier run left for this step's files, found by one
// look into each folder: the other files' tasks need not look for one of their own.
std::set<std::string> staged_before(const KeptStaging& kept) {
    std::set<std::string> names;
    for (const auto& folder : kept) {
        for (auto& entry : folder_entry_names(folder.first)) {
            if (entry.ends_with(".part") && is_staging_entry(entry) && keeps(folder, entry)) {
                names.insert(std::move(entry));
            }
        }
    }
    return names;
}

// After the step, a staging file is left only where its file failed and may be resumed:
// the others were renamed into place, or belong to a version the manifest no longer lists.
void sweep_staging(const KeptStaging& kept) {
    for (const auto& folder : kept) {
        for (const auto& entry : folder_entry_names(folder.first)) {
            if (!is_staging_entry(entry)) continue;
            // A file still staged was not completed: it keeps its bytes for the next run.
            if (keeps(folder, entry)) continue;
            remove_file(folder.first + "/" + entry);
        }
    }
}

// One file's task, telling `placed` of the file once it is in place.
asio::awaitable<std::optional<std::string>> place_file(
    FileJob job, std::shared_ptr<HttpClient> client, DownloadSettings settings,
    std::function<void(const std::string& path)> placed) {
    std::string path = job.path;
    auto task = update_file(std::move(job), std::move(client), std::move(settings));
    auto failure = co_await std::move(task);
    if (!failure && placed) placed(path);
    co_return failure;
}

}  // namespace

asio::awaitable<std::vector<std::string>> download_files(
    std::vector<OutOfDateFile> out_of_date, std::uint64_t count, std::shared_ptr<HttpClient> client,
    std::string base_url, std::string install_dir, const Settings& run,
    std::set<std::string> folders, std::function<void(const std::string& path)> placed,
    std::vector<PatchSource> patch_sources) {
    auto board = DownloadBoard::create();
    const LineStyle style = file_line_style();
    DownloadSettings settings = download_settings(run);
    if (!patch_sources.empty()) {
        settings.patch_sources =
            std::make_shared<const std::vector<PatchSource>>(std::move(patch_sources));
    }
    KeptStaging staging = staging_of(out_of_date, install_dir);
    // A folder where nothing is fetched keeps no staging file at all.
    for (auto& folder : folders) staging.try_emplace(std::move(folder));
    try {
        auto look = run_blocking([&staging] { return staged_before(staging); });
        settings.staged_at_start =
            std::make_shared<const std::set<std::string>>(co_await std::move(look));
    } catch (const BackgroundTaskFailed&) {
        // Not known: every file that may be large looks for its own.
    }
    // The running program may be one of the files: its file is replaced in its own way. What
    // an earlier run moved aside to replace it goes now.
    std::optional<std::string> running_program;
    try {
        auto found = run_blocking([&out_of_date, &install_dir] {
            remove_old_programs();
            return running_program_among(out_of_date, install_dir);
        });
        running_program = co_await std::move(found);
    } catch (const BackgroundTaskFailed&) {
        // Not known: a running program's file fails like any file in use.
    }

    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto step = schedule_file_tasks(
        std::move(out_of_date), count, std::move(base_url), std::move(install_dir), *board, style,
        [client = std::move(client), settings, running_program,
         placed = std::move(placed)](FileJob job) {
            job.replaces_running_program = job.local_path == running_program;
            return place_file(std::move(job), client, settings, placed);
        });
    auto failures = co_await std::move(step);
    // Below the board's last drawing, which lines written meanwhile would have broken.
    if (settings.patch_log) {
        for (const auto& line : settings.patch_log->take()) print_stderr(line);
    }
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
