#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/body_buffer.hpp"
#include "support/http_client.hpp"
#include "support/runtime.hpp"
#include "support/stall_clock.hpp"

namespace tarnwick {

struct Origin;

// One request of a caller's, from the moment it is made until its waiter has heard how it
// ended: across the redirects the client follows and the resends of a request a closing
// connection never took. The transfer core owns it and decides what follows each of its
// ends; a platform's backend derives from it to keep its library's handles beside it, and
// reports to it what the library says.
//
// Touched by the client's thread, except that a backend may read the body on threads of
// its library (final_head, may_receive and deliver), one call at a time, never at the same
// time as the core's other calls on it: the backend's own lock sees to that.
class Exchange {
  public:
    using Result = std::expected<HttpResponse, HttpError>;

    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    virtual ~Exchange() = default;

    std::string url;               // as requested: send and body errors name it
    std::string origin;            // where its requests wait their turn ("scheme://host:port")
    std::string redirect_from;     // the URL whose response asked for the redirect at hand
    std::optional<BodySink> sink;  // where a streamed body goes; empty: into `response`
    HttpResponse response;
    StallClock clock;
    std::size_t redirects = 0;   // followed by the client itself
    int resends = 0;             // times it went again after a connection never took it
    bool head_arrived = false;   // the head of the final response is in
    std::uint64_t received = 0;  // bytes of the final response's body so far

    // The request's own count of the bytes its library handed over (head lines, body
    // blocks), which the stall clock looks at; any thread may add to it.
    std::atomic<std::uint64_t> bytes_seen{0};
    void saw(std::size_t bytes) { bytes_seen.fetch_add(bytes, std::memory_order_relaxed); }

    // Why the client ended the request itself (a redirect it refused, a receiver that
    // stopped, memory it could not have): the libraries report such an end only as a
    // failure of their own.
    struct Abort {
        HttpErrorKind kind;
        std::string cause;
    };
    std::optional<Abort> aborted;
    // Notes why the request ends; returns false, for a callback to pass on.
    bool abort(HttpErrorKind kind, std::string cause);

    // The head of the final response is in: hands it to the receiver, or sets memory aside
    // for a kept body. False, with the request aborted, when it must end here.
    bool final_head(const ResponseHead& head, std::optional<std::string> content_type);

    // Whether the receiver can take a block now. When it cannot, the exchange is paused:
    // the backend reads no more of its body until the core lets it go on (TransferBackend::
    // resume), once the receiver has room; its stall clock stands still meanwhile.
    bool may_receive();

    // Hands one block of the final response's body to the receiver, or keeps it. False,
    // with the request aborted, when it must end here.
    bool deliver(std::string_view block);

    // The core's part, on the client's thread.
    std::uint64_t id = 0;
    Origin* queue = nullptr;          // the origin it takes its turn at
    std::atomic<bool> paused{false};  // waits for the receiver's room (may_receive)
    std::function<void()> resume;     // what the receiver calls once it has room
    Waiter<Result> waiter;

    // Drops the body (and its memory) and tells the waiter of the failure.
    void fail(HttpErrorKind kind, std::string cause, bool transient = false,
              bool unresolved = false);
    // Tells the waiter of the response.
    void succeed();

  private:
    BodyBuffer body_;
};

}  // namespace tarnwick
