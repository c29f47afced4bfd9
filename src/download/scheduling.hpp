#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/progress_board.hpp"
#include "download/update_file.hpp"
#include "manifest/local_files.hpp"

namespace tarnwick {

// The body of one file's task: ends the job's line, releases its slot and returns the
// failure line, nothing on success.
using FileTask = std::function<asio::awaitable<std::optional<std::string>>(FileJob)>;

// The download step's loop. Takes the files in list order: forms the URL and the local
// path, waits for one of `count` download slots, adds the file's line to the board and
// starts `task` on the runtime's workers; once a stop is requested it starts no more. Two
// entries that name the same local file run one after the other, in list order. Waits for
// every task and returns the failure lines in list order. The board must outlive the call.
// A task that throws ends its line as failed with "internal error: ..." and does not
// disturb the others.
asio::awaitable<std::vector<std::string>> schedule_file_tasks(
    std::vector<OutOfDateFile> out_of_date, std::uint64_t count, std::string base_url,
    std::string install_dir, DownloadBoard& board, LineStyle style, FileTask task);

}  // namespace tarnwick
