// The client against a small HTTP/1.1 server on loopback that answers by path, including the
// faults a real server shows (a short body, silence, a dropped connection, a redirect loop).
// HTTPS, certificates and the program's own texts are covered by the end-to-end suites.
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Result = std::expected<HttpResponse, HttpError>;

// The body served for /data/N: N bytes that differ by position and by N, so a mixed-up or
// truncated body shows.
std::string data_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + size) % 251);
    return body;
}

std::string response(std::string_view status, std::string_view body,
                     std::string_view extra_headers = "",
                     std::string_view content_type = "application/octet-stream") {
    std::string text = "HTTP/1.1 " + std::string{status} + "\r\n";
    text += "Content-Type: " + std::string{content_type} + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += extra_headers;
    text += "\r\n";
    text += body;
    return text;
}

class LoopbackServer {
  public:
    LoopbackServer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(context_, accept_loop(), asio::detached);
        thread_ = std::thread{[this] { context_.run(); }};
    }
    ~LoopbackServer() {
        context_.stop();
        thread_.join();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
               std::string{path};
    }
    int connections() const { return connections_.load(); }

    // Waits (generously) until a request for `path` has arrived.
    bool wait_for_request(const std::string& path) {
        std::unique_lock lock{mutex_};
        return seen_changed_.wait_for(lock, 60s, [&] { return seen_.count(path) > 0; });
    }

  private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            ++connections_;
            asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        try {
            std::string buffer;
            for (;;) {
                std::size_t n = co_await asio::async_read_until(
                    socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
                const std::string head = buffer.substr(0, n);
                buffer.erase(0, n);
                const auto start = head.find(' ') + 1;
                const std::string path = head.substr(start, head.find(' ', start) - start);
                {
                    std::lock_guard lock{mutex_};
                    ++seen_[path];
                }
                seen_changed_.notify_all();
                if (!co_await answer(socket, path)) co_return;
            }
        } catch (const std::exception&) {
            // The client went away; nothing to answer.
        }
    }

    // Writes the answer for `path`; false when the connection is to be closed afterwards.
    asio::awaitable<bool> answer(tcp::socket& socket, const std::string& path) {
        auto send = [&](std::string text) -> asio::awaitable<void> {
            co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
        };
        if (path.starts_with("/data/")) {
            co_await send(response("200 OK", data_body(std::stoul(path.substr(6)))));
        } else if (path == "/text") {
            co_await send(response("200 OK", "hello", "", "text/plain; charset=utf-8"));
        } else if (path == "/error") {
            co_await send(
                response("500 Internal Server Error", "{\"files\":{}}", "", "application/json"));
        } else if (path == "/moved") {
            co_await send(response("302 Found", "moved", "Location: /text\r\n", "text/html"));
        } else if (path == "/loop") {
            co_await send(response("302 Found", "", "Location: /loop\r\n"));
        } else if (path == "/short") {
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            co_return false;
        } else if (path == "/slow-body") {
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            co_await silence();
        } else if (path == "/silent") {
            co_await silence();
        } else {
            co_return false;  // "/close" and everything unknown: hang up without a word
        }
        co_return true;
    }

    asio::awaitable<void> silence() {
        asio::steady_timer timer{context_, 1h};
        co_await timer.async_wait(asio::use_awaitable);
    }

    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable seen_changed_;
    std::map<std::string, int> seen_;
};

std::shared_ptr<HttpClient> make_client() {
    auto client = HttpClient::create();
    if (!client) ADD_FAILURE() << client.error();
    return client ? *client : nullptr;
}

// Runs one request on `pool` and waits for its outcome.
Result fetch(asio::thread_pool& pool, HttpClient& client, std::string url,
             RequestOptions options = {}) {
    auto done = asio::co_spawn(pool, client.get(std::move(url), options), asio::use_future);
    if (done.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer in two minutes";
        std::abort();  // the request still refers to the client; nothing sane is left to do
    }
    return done.get();
}

class HttpClientTest : public ::testing::Test {
  protected:
    LoopbackServer server;
    asio::thread_pool pool{2};
    std::shared_ptr<HttpClient> client = make_client();
};

TEST_F(HttpClientTest, GivesStatusContentTypeAndBodyOfTheFinalResponse) {
    struct Case {
        const char* path;
        long status;
        std::optional<std::string> content_type;
        std::string body;
    };
    const Case cases[] = {
        {"/text", 200, "text/plain; charset=utf-8", "hello"},
        // An error status is an answer like any other.
        {"/error", 500, "application/json", "{\"files\":{}}"},
        // The redirect's own head and body are not part of the result.
        {"/moved", 200, "text/plain; charset=utf-8", "hello"},
        {"/data/0", 200, "application/octet-stream", ""},
        {"/data/3000000", 200, "application/octet-stream", data_body(3000000)},
    };
    for (const auto& c : cases) {
        auto result = fetch(pool, *client, server.url(c.path));
        ASSERT_TRUE(result) << c.path << ": " << to_string(result.error());
        EXPECT_EQ(result->status, c.status) << c.path;
        EXPECT_EQ(result->content_type, c.content_type) << c.path;
        EXPECT_TRUE(result->body == c.body) << c.path << ": " << result->body.size() << " bytes";
    }
}

TEST_F(HttpClientTest, ErrorsKeepTheirKindAndUrl) {
    // A port that was just free: nobody listens there.
    std::uint16_t closed_port = 0;
    {
        asio::io_context context;
        tcp::acceptor probe{context, {asio::ip::make_address("127.0.0.1"), 0}};
        closed_port = probe.local_endpoint().port();
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
    struct Case {
        std::string url;
        HttpErrorKind kind;
        std::string error_url;
        std::string cause;  // checked when not empty
    };
    const Case cases[] = {
        {"manifest.json", HttpErrorKind::builder, "manifest.json", "relative URL without a base"},
        {"https://exa mple/x", HttpErrorKind::builder, "https://exa mple/x", ""},
        {"ftp://127.0.0.1/x", HttpErrorKind::builder, "ftp://127.0.0.1/x", ""},
        {refused, HttpErrorKind::send, refused, ""},
        {server.url("/close"), HttpErrorKind::send, server.url("/close"), ""},
        {server.url("/loop"), HttpErrorKind::redirect, server.url("/loop"), "too many redirects"},
        {server.url("/short"), HttpErrorKind::body, server.url("/short"), ""},
    };
    for (const auto& c : cases) {
        auto result = fetch(pool, *client, c.url);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.url << ": " << to_string(result.error());
        EXPECT_EQ(result.error().url, c.error_url) << c.url;
        if (!c.cause.empty()) {
            EXPECT_EQ(result.error().cause, c.cause) << c.url;
        }
        EXPECT_FALSE(result.error().cause.empty()) << c.url;
    }
}

TEST_F(HttpClientTest, StallLimitFailsBeforeOrDuringTheBody) {
    const RequestOptions one_second{std::chrono::seconds{1}};
    auto silent = fetch(pool, *client, server.url("/silent"), one_second);
    ASSERT_FALSE(silent);
    EXPECT_EQ(to_string(silent.error()), "error sending request for url (" + server.url("/silent") +
                                             "): no data received for 1 second");

    auto slow = fetch(pool, *client, server.url("/slow-body"), one_second);
    ASSERT_FALSE(slow);
    EXPECT_EQ(to_string(slow.error()),
              "request or response body error: no data received for 1 second");

    // The client goes on serving after abandoning those transfers.
    auto after = fetch(pool, *client, server.url("/text"));
    ASSERT_TRUE(after) << to_string(after.error());
    EXPECT_EQ(after->body, "hello");
}

TEST_F(HttpClientTest, ReusesItsConnection) {
    for (int i = 0; i < 5; ++i) {
        auto result = fetch(pool, *client, server.url("/data/100"));
        ASSERT_TRUE(result) << to_string(result.error());
    }
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, BodiesHandedBackNeverLeakIntoLaterResponses) {
    // Larger, smaller and equal sizes after each other, every body handed back: each later
    // response must hold exactly its own bytes, whatever memory it was given.
    for (std::size_t size : {3u << 20, 1u << 20, 5u << 20, (1u << 20) + 7, 3u << 20, 10u}) {
        auto result = fetch(pool, *client, server.url("/data/" + std::to_string(size)));
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_TRUE(result->body == data_body(size)) << size;
        client->recycle(std::move(result->body));
    }
}

TEST_F(HttpClientTest, ServesManyRequestsFromManyThreadsAtOnce) {
    // Coroutines on a pool of four threads, and two plain threads with event loops of their
    // own, all sharing the one client; every body must come back whole and unmixed.
    asio::thread_pool workers{4};
    std::vector<std::future<bool>> outcomes;
    auto check = [](std::shared_ptr<HttpClient> shared, std::string url,
                    std::size_t size) -> asio::awaitable<bool> {
        auto result = co_await shared->get(std::move(url));
        co_return result && result->status == 200 && result->body == data_body(size);
    };
    for (std::size_t i = 0; i < 48; ++i) {
        const std::size_t size = 1000 + i * 5003;
        outcomes.push_back(asio::co_spawn(
            workers, check(client, server.url("/data/" + std::to_string(size)), size),
            asio::use_future));
    }
    std::vector<std::thread> threads;
    std::atomic<int> thread_failures{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            asio::io_context context;
            for (int i = 0; i < 8; ++i) {
                const std::size_t size = 17 + t * 1000 + i;
                asio::co_spawn(context,
                               check(client, server.url("/data/" + std::to_string(size)), size),
                               [&](std::exception_ptr error, bool ok) {
                                   if (error || !ok) ++thread_failures;
                               });
            }
            context.run();
        });
    }
    for (auto& outcome : outcomes) {
        ASSERT_EQ(outcome.wait_for(120s), std::future_status::ready);
        EXPECT_TRUE(outcome.get());
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(thread_failures.load(), 0);
}

TEST_F(HttpClientTest, ResumesOnTheCallersExecutor) {
    asio::io_context context;
    bool resumed_here = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto result = co_await client->get(server.url("/text"));
            EXPECT_TRUE(result);
            resumed_here = context.get_executor().running_in_this_thread();
        },
        asio::detached);
    context.run();
    EXPECT_TRUE(resumed_here);
}

TEST_F(HttpClientTest, DestroyingTheClientFailsWhatIsPending) {
    // No stall limit: only the client's end can finish this request.
    HttpClient& raw = *client;
    auto pending = asio::co_spawn(pool, raw.get(server.url("/silent")), asio::use_future);
    ASSERT_TRUE(server.wait_for_request("/silent"));
    client.reset();
    ASSERT_EQ(pending.wait_for(120s), std::future_status::ready);
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::send);
}

}  // namespace
}  // namespace tarnwick
