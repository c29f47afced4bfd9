// Placeholder until the download step lands.
#include "download/download_files.hpp"

namespace tarnwick {

asio::awaitable<std::vector<std::string>> download_files(std::vector<OutOfDateFile> out_of_date,
                                                         std::uint64_t, std::shared_ptr<HttpClient>,
                                                         std::string, std::string) {
    std::vector<std::string> failures;
    for (auto& file : out_of_date) failures.push_back(file.path + " (error: downloads not available yet)");
    co_return failures;
}

}  // namespace tarnwick
