// Fetches one URL again and again through the program's HTTP client, at most PARALLEL at
// once, holding each whole body in memory as the download task does; prints the wall time.
//   http_get URL TIMES PARALLEL
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/http_client.hpp"

using tarnwick::HttpClient;

namespace {

// The client and URL are held by value in the coroutine's frame, but the counters are references,
// so the caller must wait for the coroutine before they go out of scope.
asio::awaitable<void> fetch_some(std::shared_ptr<HttpClient> client, std::string url,
                                 std::atomic<long>& left, std::atomic<long>& failures,
                                 std::atomic<long long>& bytes) {
    // The coroutines share one counter. With 10 fetches and 4 coroutines, fetch_sub returns 10
    // down to 1 for the ten requests, then 0, -1, -2 and -3, each of which ends one coroutine.
    while (left.fetch_sub(1) > 0) {
        auto response = co_await client->get(url);
        if (!response) {
            std::fprintf(stderr, "%s\n", tarnwick::to_string(response.error()).c_str());
            ++failures;
            continue;
        }
        bytes += static_cast<long long>(response->body.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL TIMES PARALLEL\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const long times = std::atol(argv[2]);
    // atol gives 0 for text that is not a number; with 0 or less here no coroutine starts and
    // nothing is fetched.
    const long parallel = std::atol(argv[3]);
    auto client = HttpClient::create();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    asio::thread_pool pool{2};
    std::atomic<long> left{times};
    std::atomic<long> failures{0};
    std::atomic<long long> bytes{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<void>> workers;
    for (long i = 0; i < parallel; ++i) {
        workers.push_back(asio::co_spawn(pool, fetch_some(*client, url, left, failures, bytes),
                                         asio::use_future));
    }
    // Blocks until each coroutine has let go of the counters above, and rethrows what one threw;
    // the clock is read only afterwards.
    for (auto& worker : workers) worker.get();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::printf("%.3f s, %.1f MiB/s\n", elapsed.count(),
                static_cast<double>(bytes.load()) / (1 << 20) / elapsed.count());
    return failures.load() == 0 ? 0 : 1;
}
