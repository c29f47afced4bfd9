// What the WinHTTP client does on its own where WinHTTP would otherwise decide: the cap on
// connections to one server, the redirects it follows itself, the memory of a body, the
// streaming of a body to its receiver from WinHTTP's own threads, and a request sent again
// when a kept connection ended before taking it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/transfer_rules.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/streamed_request.hpp"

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
using test_support::stream;
using Result = std::expected<HttpResponse, HttpError>;

// The body of "/tagged": larger than one read of the client, different at every position.
std::string tagged_body() {
    std::string body(std::size_t{600} << 10, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 13 + 5) % 251);
    return body;
}

// An HTTP/1.1 server on loopback that answers "/slow" after a moment, "/held" after a longer
// one, "/huge" with 3 MiB of an announced 1 GiB before it hangs up, "/tagged" whole with an
// ETag whatever it is asked, "/trickle" with the start of a body and then silence, "/to..."
// with a redirect to the path after "/to", and anything else with its own path. It ends the
// connection unanswered, in order, on "/dropped", and on "/dropped-when-reused" when the
// connection has served a request before. It counts the "/slow" requests it serves at once
// and the requests for each path.
class CountingServer {
  public:
    std::string url(std::string_view path) const { return http_.url(path); }
    int most_at_once() const { return most_at_once_.load(); }
    std::vector<std::string> heads() const { return http_.heads(); }
    int connections() const { return http_.connections(); }
    int requests_for(const std::string& path) const {
        std::lock_guard lock{mutex_};
        auto found = requests_.find(path);
        return found == requests_.end() ? 0 : found->second;
    }

  private:
    asio::awaitable<bool> answer(LoopbackHttp::Socket& socket, const std::string& path) {
        std::string answer;
        bool reused = false;
        {
            std::lock_guard lock{mutex_};
            ++requests_[path];
            // A client's connections each have a port of their own.
            reused = served_[socket.remote_endpoint().port()]++ > 0;
        }
        if (path == "/dropped" || (path == "/dropped-when-reused" && reused)) {
            co_return false;
        }
        if (path == "/held") {
            asio::steady_timer timer{http_.context(), 300ms};
            co_await timer.async_wait(asio::use_awaitable);
            answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld";
        } else if (path == "/slow") {
            const int now = ++at_once_;
            int seen = most_at_once_.load();
            while (now > seen && !most_at_once_.compare_exchange_weak(seen, now)) {
            }
            asio::steady_timer timer{http_.context(), 20ms};
            co_await timer.async_wait(asio::use_awaitable);
            --at_once_;
            answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow";
        } else if (path == "/huge") {
            co_await LoopbackHttp::send(socket,
                                        "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" +
                                            std::string(std::size_t{3} << 20, 'h'));
            co_return false;
        } else if (path == "/tagged") {
            const std::string body = tagged_body();
            answer = "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body;
        } else if (path == "/trickle") {
            co_await LoopbackHttp::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            asio::steady_timer timer{http_.context(), 1h};
            co_await timer.async_wait(asio::use_awaitable);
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
    mutable std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::map<unsigned short, int> served_;  // requests by the client's port of the connection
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

TEST_F(WinHttpClientTest, ARequestAKeptConnectionNeverTookGoesAgainOnANewOne) {
    // The kept connection of "/first" ends as the next request arrives on it.
    ASSERT_TRUE(fetch(pool, *client, server.url("/first")));
    auto again = fetch(pool, *client, server.url("/dropped-when-reused"));
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_EQ(again->body, "/dropped-when-reused");
    EXPECT_EQ(server.requests_for("/dropped-when-reused"), 2);
    EXPECT_EQ(server.connections(), 2);

    // WinHTTP keeps idle connections per server (under Wine for the whole process): each
    // case below has a server of its own, so only the connections it made are there.
    // A connection made for the request itself that ends so is a real failure.
    CountingServer fresh;
    auto dropped = fetch(pool, *client, fresh.url("/dropped"));
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind, HttpErrorKind::send);
    EXPECT_TRUE(dropped.error().transient);
    EXPECT_EQ(fresh.requests_for("/dropped"), 1);

    // With every kept connection ending so, it goes again three times at most.
    CountingServer kept;
    std::vector<std::future<Result>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(asio::co_spawn(pool, client->get(kept.url("/held")), asio::use_future));
    }
    for (auto& request : held) {
        ASSERT_EQ(request.wait_for(120s), std::future_status::ready);
        ASSERT_TRUE(request.get());
    }
    ASSERT_GE(kept.connections(), 4);
    auto given_up = fetch(pool, *client, kept.url("/dropped-when-reused"));
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().kind, HttpErrorKind::send);
    EXPECT_TRUE(given_up.error().transient);
    EXPECT_EQ(kept.requests_for("/dropped-when-reused"), 4);
}

TEST_F(WinHttpClientTest, MemoryFollowsTheBytesThatArriveNotTheAnnouncedLength) {
    largest_allocation = 0;
    auto result = fetch(pool, *client, server.url("/huge"));
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()),
              "request or response body error: transfer closed with " +
                  std::to_string((std::size_t{1} << 30) - (std::size_t{3} << 20)) +
                  " bytes remaining to read");
    // The first step of a body's memory at most (and its string's final byte), never the
    // announced gigabyte.
    EXPECT_LE(largest_allocation.load(), body_window + 1);
}


bool has_line(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(WinHttpClientTest, StreamsPastTheMemoryBudgetAndAsksForTheRangeOnEveryRequest) {
    // A budget far below the body: only a body that is never kept can come through.
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{64} << 10);
    auto small = *HttpClient::create(budget);
    EXPECT_EQ(small->memory_budget(), budget);

    RequestOptions options;
    options.range_from = 7;
    options.if_range = "\"v1\"";
    auto streamed = stream(pool, *small, server.url("/to/tagged"), options);
    ASSERT_TRUE(streamed.result) << to_string(streamed.result.error());
    EXPECT_EQ(streamed.result->status, 200);
    EXPECT_TRUE(streamed.result->body.empty());
    ASSERT_EQ(streamed.heads.size(), 1u);  // the redirect's head is not the receiver's
    EXPECT_EQ(streamed.heads[0].status, 200);
    EXPECT_EQ(streamed.heads[0].content_length, tagged_body().size());
    EXPECT_EQ(streamed.heads[0].validator, "\"v2\"");
    EXPECT_FALSE(streamed.heads[0].content_range);
    EXPECT_FALSE(streamed.data_before_head);
    EXPECT_GT(streamed.blocks, 1);
    EXPECT_TRUE(streamed.body == tagged_body()) << streamed.body.size() << " bytes";
    EXPECT_EQ(budget->in_use(), 0u);

    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) {
        EXPECT_TRUE(has_line(head, "Range: bytes=7-")) << head;
        EXPECT_TRUE(has_line(head, "If-Range: \"v1\"")) << head;
    }

    // The same body kept whole does not fit.
    auto whole = fetch(pool, *small, server.url("/tagged"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().cause, over_memory_limit(budget->limit()));
}

TEST_F(WinHttpClientTest, AReceiverThatStopsEndsTheTransferAtOnce) {
    struct Case {
        std::size_t stop_after;
        int blocks;  // handed over before the end
    };
    const Case cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        auto stopped = stream(pool, *client, server.url("/tagged"), {}, c.stop_after);
        ASSERT_FALSE(stopped.result) << c.stop_after;
        EXPECT_EQ(stopped.result.error().kind, HttpErrorKind::body) << c.stop_after;
        EXPECT_EQ(stopped.result.error().cause, receiver_stopped) << c.stop_after;
        EXPECT_FALSE(stopped.result.error().transient) << c.stop_after;
        EXPECT_EQ(stopped.blocks, c.blocks) << c.stop_after;
    }
    // The client serves on.
    auto after = fetch(pool, *client, server.url("/after"));
    ASSERT_TRUE(after) << to_string(after.error());
    EXPECT_EQ(after->body, "/after");
}

TEST_F(WinHttpClientTest, StreamFailuresOfTheNetworkAreTransientOthersAreNot) {
    // Cut short far below its announced length: every byte that came was handed over.
    auto cut = stream(pool, *client, server.url("/huge"));
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(to_string(cut.result.error()),
              "request or response body error: transfer closed with " +
                  std::to_string((std::size_t{1} << 30) - (std::size_t{3} << 20)) +
                  " bytes remaining to read");
    EXPECT_TRUE(cut.result.error().transient);
    EXPECT_EQ(cut.body.size(), std::size_t{3} << 20);

    RequestOptions one_second;
    one_second.stall_timeout = std::chrono::seconds{1};
    auto stalled = stream(pool, *client, server.url("/trickle"), one_second);
    ASSERT_FALSE(stalled.result);
    EXPECT_EQ(to_string(stalled.result.error()),
              "request or response body error: no data received for 1 second");
    EXPECT_TRUE(stalled.result.error().transient);
    EXPECT_EQ(stalled.body, "abc");

    // A port that was just free: nobody listens there.
    std::uint16_t closed_port = 0;
    {
        asio::io_context context;
        asio::ip::tcp::acceptor probe{context, {asio::ip::make_address("127.0.0.1"), 0}};
        closed_port = probe.local_endpoint().port();
    }
    auto refused = stream(pool, *client, "http://127.0.0.1:" + std::to_string(closed_port) + "/x");
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().kind, HttpErrorKind::send);
    EXPECT_TRUE(refused.result.error().transient) << to_string(refused.result.error());

    // A validator read from disk that would end the header line is never sent.
    RequestOptions smuggling;
    smuggling.range_from = 1;
    smuggling.if_range = "\"v1\"\r\nX-Injected: 1";
    const auto requests_before = server.heads().size();
    auto refused_header = stream(pool, *client, server.url("/tagged"), smuggling);
    ASSERT_FALSE(refused_header.result);
    EXPECT_EQ(refused_header.result.error().kind, HttpErrorKind::builder);
    EXPECT_FALSE(refused_header.result.error().transient);
    EXPECT_TRUE(refused_header.heads.empty());
    EXPECT_EQ(server.heads().size(), requests_before);
}

}  // namespace
}  // namespace tarnwick
