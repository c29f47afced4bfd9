// The client against a small HTTP/1.1 server on loopback that answers by path, including the
// faults a real server shows (a short body, silence, a dropped connection, a redirect loop).
// HTTPS, certificates and the program's own texts are covered by the end-to-end suites.
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/transfer_rules.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/streamed_request.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackHttp;
using test_support::stream;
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
    std::string url(std::string_view path) const { return http_.url(path); }
    int connections() const { return http_.connections(); }
    std::vector<std::string> heads() const { return http_.heads(); }

    // Waits (generously) until a request for `path` has arrived.
    bool wait_for_request(const std::string& path) {
        std::unique_lock lock{mutex_};
        return seen_changed_.wait_for(lock, 60s, [&] { return seen_.count(path) > 0; });
    }

  private:
    asio::awaitable<bool> note_and_answer(LoopbackHttp::Socket& socket, const std::string& path) {
        {
            std::lock_guard lock{mutex_};
            ++seen_[path];
        }
        seen_changed_.notify_all();
        co_return co_await answer(socket, path);
    }

    // Writes the answer for `path`; false when the connection is to be closed afterwards.
    asio::awaitable<bool> answer(LoopbackHttp::Socket& socket, const std::string& path) {
        auto send = [&](std::string text) { return LoopbackHttp::send(socket, std::move(text)); };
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
        } else if (path == "/ranged") {
            co_await send(response("206 Partial Content", "56789",
                                   "Content-Range: bytes 5-9/10\r\nETag: \"v1\"\r\n"));
        } else if (path == "/dated") {
            co_await send(response("200 OK", "0123456789",
                                   "Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\n"));
        } else if (path == "/short") {
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            co_return false;
        } else if (path == "/slow-body") {
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            co_await silence();
        } else if (path == "/silent") {
            co_await silence();
        } else if (path == "/huge-trickle") {
            // Announces a gigabyte and sends next to nothing of it.
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\nabc");
            co_await silence();
        } else if (path == "/endless") {
            // A body without a length that never ends: chunks until the client hangs up.
            co_await send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
            for (;;) co_await send(chunk);
        } else {
            co_return false;  // "/close" and everything unknown: hang up without a word
        }
        co_return true;
    }

    asio::awaitable<void> silence() {
        asio::steady_timer timer{http_.context(), 1h};
        co_await timer.async_wait(asio::use_awaitable);
    }

    std::mutex mutex_;
    std::condition_variable seen_changed_;
    std::map<std::string, int> seen_;
    LoopbackHttp http_{[this](LoopbackHttp::Socket& socket, const std::string& path) {
        return note_and_answer(socket, path);
    }};
};

std::shared_ptr<HttpClient> make_client(
    std::shared_ptr<MemoryBudget> budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 40)) {
    auto client = HttpClient::create(std::move(budget));
    if (!client) ADD_FAILURE() << client.error();
    return client ? *client : nullptr;
}

RequestOptions stall_limit(std::chrono::seconds limit) {
    RequestOptions options;
    options.stall_timeout = limit;
    return options;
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

TEST_F(HttpClientTest, StreamsTheFinalBodyToItsReceiverWithTheHeadFirst) {
    const std::size_t size = 3 * 1024 * 1024 + 17;
    auto whole = stream(pool, *client, server.url("/data/" + std::to_string(size)));
    ASSERT_TRUE(whole.result) << to_string(whole.result.error());
    EXPECT_EQ(whole.result->status, 200);
    EXPECT_TRUE(whole.result->body.empty());
    ASSERT_EQ(whole.heads.size(), 1u);
    EXPECT_EQ(whole.heads[0].status, 200);
    EXPECT_EQ(whole.heads[0].content_length, size);
    EXPECT_FALSE(whole.heads[0].validator);
    EXPECT_TRUE(whole.body == data_body(size));
    EXPECT_GT(whole.blocks, 1);  // handed over as it arrives, not at the end

    // A redirect's own head and body never reach the receiver.
    auto moved = stream(pool, *client, server.url("/moved"));
    ASSERT_TRUE(moved.result);
    ASSERT_EQ(moved.heads.size(), 1u);
    EXPECT_EQ(moved.body, "hello");

    // Last-Modified serves as the validator where there is no ETag.
    auto dated = stream(pool, *client, server.url("/dated"));
    ASSERT_EQ(dated.heads.size(), 1u);
    EXPECT_EQ(dated.heads[0].validator, "Wed, 16 Dec 2026 10:00:00 GMT");
}

TEST_F(HttpClientTest, AsksForTheRestWithRangeAndIfRange) {
    RequestOptions options;
    options.range_from = 5;
    options.if_range = "\"v1\"";
    auto rest = stream(pool, *client, server.url("/ranged"), options);
    ASSERT_TRUE(rest.result) << to_string(rest.result.error());
    ASSERT_EQ(rest.heads.size(), 1u);
    EXPECT_EQ(rest.heads[0].status, 206);
    EXPECT_EQ(rest.heads[0].content_range, "bytes 5-9/10");
    EXPECT_EQ(rest.heads[0].validator, "\"v1\"");
    EXPECT_EQ(rest.body, "56789");
    const auto heads = server.heads();
    ASSERT_FALSE(heads.empty());
    EXPECT_NE(heads.back().find("Range: bytes=5-\r\n"), std::string::npos) << heads.back();
    EXPECT_NE(heads.back().find("If-Range: \"v1\"\r\n"), std::string::npos) << heads.back();
}

TEST_F(HttpClientTest, AsksForAClosedRange) {
    // A patch fetches the stretches between the blocks it holds: both ends are named.
    RequestOptions options;
    options.range_from = 2;
    options.range_to = 4;
    auto part = stream(pool, *client, server.url("/ranged"), options);
    ASSERT_TRUE(part.result) << to_string(part.result.error());
    const auto heads = server.heads();
    ASSERT_FALSE(heads.empty());
    EXPECT_NE(heads.back().find("Range: bytes=2-4\r\n"), std::string::npos) << heads.back();
    EXPECT_EQ(heads.back().find("If-Range"), std::string::npos) << heads.back();
}

TEST_F(HttpClientTest, StreamFailuresSayWhetherAnotherAttemptMayDoBetter) {
    // The receiver stops: a body error of its own, not worth another attempt.
    auto stopped = stream(pool, *client, server.url("/data/100000"), {}, 1);
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error().kind, HttpErrorKind::body);
    EXPECT_EQ(stopped.result.error().cause, receiver_stopped);
    EXPECT_FALSE(stopped.result.error().transient);

    // A body cut short, and a connection closed before any head: the network's fault.
    auto cut = stream(pool, *client, server.url("/short"));
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error().kind, HttpErrorKind::body);
    EXPECT_TRUE(cut.result.error().transient);
    auto closed = stream(pool, *client, server.url("/close"));
    ASSERT_FALSE(closed.result);
    EXPECT_EQ(closed.result.error().kind, HttpErrorKind::send);
    EXPECT_TRUE(closed.result.error().transient);

    // A request that can never be made is not.
    auto malformed = stream(pool, *client, "http://");
    ASSERT_FALSE(malformed.result);
    EXPECT_FALSE(malformed.result.error().transient);
}

TEST_F(HttpClientTest, AReceiverWithoutRoomHoldsUpItsOwnBodyOnlyAndIsNoStall) {
    // The receiver has no room once it holds a first part (a disk that lags behind, say):
    // the client reads no more of that body, serves the others meanwhile, and counts the
    // pause against no stall limit; once the receiver has room, the body goes on whole.
    const std::size_t size = 3'000'000;
    std::mutex mutex;
    std::string received;
    bool full = false;
    bool was_full = false;
    std::function<void()> resume;
    std::promise<void> held_up;
    BodySink sink{[](const ResponseHead&) { return true; },
                  [&](std::string_view bytes) {
                      std::lock_guard lock{mutex};
                      received.append(bytes);
                      if (!was_full && received.size() >= 100'000) full = was_full = true;
                      return true;
                  },
                  [&](const std::function<void()>& go_on) {
                      std::lock_guard lock{mutex};
                      if (!full) return true;
                      resume = go_on;
                      held_up.set_value();
                      return false;
                  }};
    auto streamed =
        asio::co_spawn(pool,
                       client->stream(server.url("/data/" + std::to_string(size)), std::move(sink),
                                      stall_limit(std::chrono::seconds{1})),
                       asio::use_future);
    ASSERT_EQ(held_up.get_future().wait_for(60s), std::future_status::ready);
    std::size_t held = 0;
    {
        std::lock_guard lock{mutex};
        held = received.size();
    }

    auto other =
        fetch(pool, *client, server.url("/data/100000"), stall_limit(std::chrono::seconds{1}));
    ASSERT_TRUE(other) << to_string(other.error());
    EXPECT_TRUE(other->body == data_body(100000));
    // Longer than the stall limit, and nothing more was handed over.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(streamed.wait_for(0s), std::future_status::timeout);
    {
        std::lock_guard lock{mutex};
        EXPECT_EQ(received.size(), held);
        full = false;
    }
    resume();  // from a thread of the receiver's own, as the disk's would
    ASSERT_EQ(streamed.wait_for(60s), std::future_status::ready);
    auto result = streamed.get();
    ASSERT_TRUE(result) << to_string(result.error());
    std::lock_guard lock{mutex};
    EXPECT_TRUE(received == data_body(size)) << received.size() << " bytes";
}

TEST_F(HttpClientTest, ErrorsKeepTheirKindAndUrl) {
    // A port that was just free: nobody listens there.
    std::uint16_t closed_port = 0;
    {
        asio::io_context context;
        asio::ip::tcp::acceptor probe{context, {asio::ip::make_address("127.0.0.1"), 0}};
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
    const RequestOptions one_second = stall_limit(std::chrono::seconds{1});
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

TEST_F(HttpClientTest, AStopEndsEveryRequestAtOnceAndRefusesLaterOnes) {
    // No stall limit: only the stop can end this one, which has its head and part of its
    // body. (One still waiting for its head is left out: under Wine, a loopback server in the
    // same process as WinHTTP then hangs now and then as it ends.)
    LoopbackServer bodies;
    std::string received;
    std::promise<void> body_began;
    BodySink sink{[](const ResponseHead&) { return true; },
                  [&](std::string_view bytes) {
                      received.append(bytes);
                      if (received.size() == 3) body_began.set_value();
                      return true;
                  }};
    auto streamed = asio::co_spawn(pool, client->stream(bodies.url("/slow-body"), std::move(sink)),
                                   asio::use_future);
    ASSERT_EQ(body_began.get_future().wait_for(120s), std::future_status::ready);

    client->stop();

    ASSERT_EQ(streamed.wait_for(120s), std::future_status::ready);
    struct Expected {
        const char* name;
        Result result;
        HttpErrorKind kind;
    };
    Expected ended[] = {
        {"in its body", streamed.get(), HttpErrorKind::body},
        {"made afterwards", fetch(pool, *client, bodies.url("/text")), HttpErrorKind::send}};
    for (const auto& request : ended) {
        SCOPED_TRACE(request.name);
        ASSERT_FALSE(request.result);
        EXPECT_EQ(request.result.error().kind, request.kind);
        EXPECT_EQ(request.result.error().cause, client_stopped);
        EXPECT_FALSE(request.result.error().transient);
    }
    EXPECT_EQ(received, "abc");
    // The request made after the stop never left.
    EXPECT_EQ(bodies.heads().size(), 1u);
    // The client ends before its server, for the same reason.
    client.reset();
}

TEST_F(HttpClientTest, MemoryFollowsTheBytesNotTheAnnouncedLength) {
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 40);
    auto watched = make_client(budget);
    auto pending = asio::co_spawn(
        pool, watched->get(server.url("/huge-trickle"), stall_limit(std::chrono::seconds{2})),
        asio::use_future);
    ASSERT_TRUE(server.wait_for_request("/huge-trickle"));
    // Once the head is in, the body holds its first step and no more.
    for (int i = 0; i < 600 && budget->in_use() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(budget->in_use(), 0u);
    EXPECT_LE(budget->in_use(), body_window);
    ASSERT_EQ(pending.wait_for(120s), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(HttpClientTest, BodiesThatCrossTheBudgetFailAloneAndGiveTheirShareBack) {
    constexpr std::uint64_t limit = 1'000'000;
    auto budget = std::make_shared<MemoryBudget>(limit);
    auto limited = make_client(budget);
    const std::string cause = over_memory_limit(limit);
    // Announced beyond the limit, and a body that never ends.
    for (const char* path : {"/data/3000000", "/endless"}) {
        auto result = fetch(pool, *limited, server.url(path));
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(to_string(result.error()), "request or response body error: " + cause) << path;
        EXPECT_EQ(budget->in_use(), 0u) << path;
    }
    // A body that fits is held, and counted, until its response is dropped.
    auto fits = fetch(pool, *limited, server.url("/data/900000"));
    ASSERT_TRUE(fits) << to_string(fits.error());
    EXPECT_TRUE(fits->body == data_body(900000));
    EXPECT_GE(budget->in_use(), 900000u);
    // While it is held, a second one of the same size no longer fits.
    auto second = fetch(pool, *limited, server.url("/data/900000"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().cause, cause);
    fits = Result{};
    EXPECT_EQ(budget->in_use(), 0u);
    auto again = fetch(pool, *limited, server.url("/data/900000"));
    EXPECT_TRUE(again) << to_string(again.error());
}

}  // namespace
}  // namespace tarnwick
