#include "download/download_files.hpp"

#include <cstdlib>

#include "download/progress_board.hpp"
#include "download/scheduling.hpp"
#include "download/update_file.hpp"
#include "support/environment.hpp"

namespace tarnwick {

asio::awaitable<std::vector<std::string>> download_files(std::vector<OutOfDateFile> out_of_date,
                                                         std::uint64_t count,
                                                         std::shared_ptr<HttpClient> client,
                                                         std::string base_url,
                                                         std::string install_dir) {
    auto board = DownloadBoard::create();
    const LineStyle style = file_line_style();
    // A server that stops sending must not hold a slot, and the whole run, for ever.
    const auto stall = environment("TARNWICK_STALL_TIMEOUT");
    const RequestOptions options{stall_timeout(stall ? stall->c_str() : nullptr)};

    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto step = schedule_file_tasks(std::move(out_of_date), count, std::move(base_url),
                                    std::move(install_dir), *board, style,
                                    [client = std::move(client), options](FileJob job) {
                                        return update_file(std::move(job), client, options);
                                    });
    co_return co_await std::move(step);
}

}  // namespace tarnwick
