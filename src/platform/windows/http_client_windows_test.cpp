// What the WinHTTP client does on its own where WinHTTP would otherwise decide: the cap on
// connections to one server, the redirects it follows itself, and the memory of a body.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "tests/support/loopback_http.hpp"

// The largest single allocation asked for since it was last reset: a body set aside whole on a
// server's word shows here, whatever the system does with untouched pages. The library's own
// operator delete frees with free(), as this takes with malloc().
static std::atomic<std::size_t> largest_allocation{0};

void* operator new(std::size_t size) {
    std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc{};
}

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackHttp;
using Result = std::expected<HttpResponse, HttpError>;

// An HTTP/1.1 server on loopback that answers "/slow" after a moment, "/huge" with 3 MiB of an
// announced 1 GiB before it hangs up, "/to..." with a redirect to the path after "/to", and
// anything else with its own path; it counts the "/slow" requests it serves at once.
class CountingServer {
  public:
    std::string url(std::string_view path) const { return http_.url(path); }
    int most_at_once() const { return most_at_once_.load(); }

  private:
    asio::awaitable<bool> answer(LoopbackHttp::Socket& socket, const std::string& path) {
        std::string answer;
        if (path == "/slow") {
            const int now = ++at_once_;
            int seen = most_at_once_.load();
            while (now > seen && !most_at_once_.compare_exchange_weak(seen, now)) {
            }
            asio::steady_timer timer{http_.context(), 20ms};
            co_await timer.async_wait(asio::use_awaitable);
            --at_once_;
            answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow";
        } else if (path == "/huge") {
            co_await LoopbackHttp::send(
                socket, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" +
                            std::string(std::size_t{3} << 20, 'h'));
            co_return false;
        } else if (path.starts_with("/to")) {
            answer = "HTTP/1.1 302 Found\r\nLocation: " + path.substr(3) +
                     "\r\nContent-Length: 5\r\n\r\nmoved";
        } else {
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                     "\r\n\r\n" + path;
        }
        co_await LoopbackHttp::send(socket, std::move(answer));
        co_return true;
    }

    std::atomic<int> at_once_{0};
    std::atomic<int> most_at_once_{0};
    LoopbackHttp http_{[this](LoopbackHttp::Socket& socket, const std::string& path) {
        return answer(socket, path);
    }};
};

Result fetch(asio::thread_pool& pool, HttpClient& client, std::string url) {
    auto done = asio::co_spawn(pool, client.get(std::move(url)), asio::use_future);
    if (done.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer in two minutes";
        std::abort();  // the request still refers to the client
    }
    return done.get();
}

class WinHttpClientTest : public ::testing::Test {
  protected:
    CountingServer server;
    asio::thread_pool pool{2};
    std::shared_ptr<HttpClient> client = *HttpClient::create();
};

TEST_F(WinHttpClientTest, RequestsBeyondTheConnectionCapWaitInsideTheClient) {
    std::vector<std::future<Result>> pending;
    for (int i = 0; i < 60; ++i) {
        pending.push_back(asio::co_spawn(pool, client->get(server.url("/slow")), asio::use_future));
    }
    for (auto& request : pending) {
        ASSERT_EQ(request.wait_for(120s), std::future_status::ready);
        auto result = request.get();
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(result->body, "slow");
    }
    EXPECT_GE(server.most_at_once(), 2);
    EXPECT_LE(server.most_at_once(), 16);
}

TEST_F(WinHttpClientTest, FollowsRedirectsItselfAndRefusesUnusableTargets) {
    // Relative targets are read against the URL that redirected.
    auto relative = fetch(pool, *client, server.url("/to../b?c"));
    ASSERT_TRUE(relative) << to_string(relative.error());
    EXPECT_EQ(relative->body, "/b?c");

    struct Case {
        std::string path;
        std::string cause;
    };
    const Case refused[] = {
        {"/toftp://127.0.0.1/x", "protocol \"ftp\" not supported"},
        {"/tohttp://127.0.0.1:99999/x", "port number was not a decimal number between 0 and 65535"},
    };
    for (const auto& c : refused) {
        auto result = fetch(pool, *client, server.url(c.path));
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, HttpErrorKind::redirect) << c.path;
        EXPECT_EQ(result.error().url, server.url(c.path));
        EXPECT_EQ(result.error().cause, c.cause) << c.path;
    }
}

TEST_F(WinHttpClientTest, MemoryFollowsTheBytesThatArriveNotTheAnnouncedLength) {
    largest_allocation = 0;
    auto result = fetch(pool, *client, server.url("/huge"));
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()),
              "request or response body error: transfer closed with " +
                  std::to_string((std::size_t{1} << 30) - (std::size_t{3} << 20)) +
                  " bytes remaining to read");
    EXPECT_LT(largest_allocation.load(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace tarnwick
