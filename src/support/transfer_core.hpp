#pragma once

// The HTTP client's machinery that does not depend on the library under it, written once
// for both platforms: one thread of the client's own takes the requests callers make, lets
// them in to the library by their turn at their origin, keeps their stall clocks, decides
// what follows each end a request comes to (a resend, a redirect to follow, a failure and
// whether it is transient, the response), and completes each caller on its own executor.
// A platform fills in only a TransferBackend (support/transfer_backend.hpp) with its
// library's calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/exchange.hpp"
#include "support/http_client.hpp"
#include "support/transfer_backend.hpp"
#include "support/transfer_rules.hpp"

namespace tarnwick {

// The requests to one scheme, host and port. Those beyond what it may have in the library at
// once wait here: over HTTP/1.1 each takes a connection of its own, and over HTTP/2 a library
// may open a fresh connection for every request beyond what the open ones carry. Touched
// only by the client's thread.
struct Origin {
    std::deque<std::unique_ptr<Exchange>> waiting;
    std::size_t admitted = 0;  // requests of this origin in the library
    bool multiplexed = false;  // it last answered over HTTP/2 or later
};

class TransferCore {
  public:
    TransferCore(std::unique_ptr<TransferBackend> backend, std::shared_ptr<MemoryBudget> budget,
                 ConnectionLimits limits);
    // Fails what is left with "the HTTP client has shut down" and ends the client's thread.
    ~TransferCore();
    TransferCore(const TransferCore&) = delete;
    TransferCore& operator=(const TransferCore&) = delete;

    // Starts the client's thread; the system's reason when it cannot.
    std::expected<void, std::string> start();

    // A GET of `url`, its body to `sink` or kept (without one); resumes on the caller's
    // executor once it has ended.
    asio::awaitable<Exchange::Result> fetch(std::string url, RequestOptions options,
                                            std::optional<BodySink> sink);

    // HttpClient::stop: every request held fails with `client_stopped`, and every later one.
    void halt();

    const std::shared_ptr<MemoryBudget>& budget() const { return budget_; }

    // Reports of the backend, on the client's thread.

    // The exchange resolves, connects or was given a connection: its stall clock runs.
    void under_way(Exchange& exchange);
    // The first head of the exchange came over HTTP/2 or later (or not): its origin's
    // requests may share connections.
    void multiplexed(Exchange& exchange, bool shares);
    // The library is done with the exchange's request: it ended well, or with `failure`, or
    // the exchange was aborted. The core releases it from the backend and decides what
    // follows.
    void ended(Exchange& exchange, std::optional<LibraryFailure> failure);
    // For a backend that follows redirects itself: the request ended with a redirect (its
    // target checked by redirect_target and kept by the backend) to `origin`; the exchange
    // goes again there, in turn.
    void followed(Exchange& exchange, std::string origin);

  private:
    void submit(std::unique_ptr<Exchange> exchange);
    void run();
    void enqueue(std::unique_ptr<Exchange> exchange);
    void admit(Origin& origin);
    // Takes the exchange out of the library and out of its origin's count.
    std::unique_ptr<Exchange> take(Exchange& exchange);
    // Decides what follows an end of the exchange's request; a resend waits at the front
    // of its origin, to be let in by the caller's admit.
    void settle(Exchange& exchange, std::optional<LibraryFailure> failure);
    void fail_stalled(StallClock::Clock::time_point now);
    std::optional<StallClock::Clock::time_point> next_stall() const;
    void fail_all(const std::string& cause);

    // Where receivers that had no room say they have some again: it outlives the core for
    // a receiver that says so late, and is closed before the backend goes.
    struct Resumes {
        std::mutex mutex;
        bool open = true;
        std::vector<std::uint64_t> ids;  // exchanges whose receiver has room again
        TransferBackend* backend = nullptr;
    };
    void resume_paused();

    std::unique_ptr<TransferBackend> backend_;  // first: it outlives every exchange
    std::shared_ptr<Resumes> resumes_ = std::make_shared<Resumes>();
    std::shared_ptr<MemoryBudget> budget_;
    ConnectionLimits limits_;

    std::mutex mutex_;  // guards what follows up to `thread_`
    std::deque<std::unique_ptr<Exchange>> queued_;
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    bool halted_ = false;     // the run was stopped: every request fails
    bool halt_done_ = false;  // the thread has failed what it held for the stop
    bool sleeping_ = false;   // the thread waits, or is about to wait, in the backend
    std::thread thread_;

    // Owned by the client's thread.
    std::unordered_map<std::uint64_t, std::unique_ptr<Exchange>> running_;
    std::unordered_map<std::string, Origin> origins_;
    bool halting_ = false;  // the thread has seen the stop: nothing goes again
};

// The HttpClient over a transfer core and `backend`: what each platform's
// HttpClient::create returns. Fails with the reason when the client's thread cannot start.
std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(
    std::unique_ptr<TransferBackend> backend, std::shared_ptr<MemoryBudget> budget,
    ConnectionLimits limits);

}  // namespace tarnwick
