#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/memory_budget.hpp"

namespace tarnwick {

enum class HttpErrorKind {
    builder,   // the URL or the request could not be built
    send,      // no response head: resolution, connection, TLS, certificate
    redirect,  // a redirect could not be followed
    body,      // the connection failed while the body was read
};

// An error of the HTTP client; renders its one-line text from its parts.
struct HttpError {
    HttpErrorKind kind;
    std::string url;    // the requested URL, or for `redirect` the URL that redirected
    std::string cause;  // the underlying reason, e.g. "too many redirects"
    // Another attempt may well succeed: the connection failed or was reset before the head,
    // the body was cut short, or nothing arrived for the stall limit. A name that does not
    // resolve, a certificate, a refused redirect or a receiver's stop is not transient.
    bool transient = false;
    // The host's name did not resolve.
    bool unresolved = false;
};

// Whether the host could not be reached at all: its name did not resolve, or no response
// head came because the connection was refused, reset or timed out. A certificate or any
// status from the host is no such failure.
bool host_unreachable(const HttpError& error);

// "builder error", "error sending request for url (URL): cause",
// "error following redirect for url (URL): cause", "request or response body error: cause".
std::string to_string(const HttpError& error);

struct HttpResponse {
    long status = 0;
    std::optional<std::string> content_type;  // the last response's content-type header
    std::optional<std::string> retry_after;   // the last response's Retry-After, as sent
    std::string body;                         // the whole body, as bytes
    MemoryLease body_memory;                  // the budget's share for `body`, held until
                                              // the response is dropped or handed back
};

struct RequestOptions {
    // Fail when no byte arrives for this long; no limit when empty.
    std::optional<std::chrono::seconds> stall_timeout{};
    // Ask only for the bytes from this offset on ("Range: bytes=N-").
    std::optional<std::uint64_t> range_from{};
    // With `range_from`: only up to this offset, inclusive ("Range: bytes=N-M").
    std::optional<std::uint64_t> range_to{};
    // With `range_from`: "If-Range" with this validator, so that a changed file comes whole.
    std::optional<std::string> if_range{};
};

// The head of the final response (after redirects), as a streamed body's receiver sees it.
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // only where it describes the body
    std::optional<std::string> content_range;     // the header's value, as sent
    std::optional<std::string> validator;         // ETag, else Last-Modified, as sent
    std::optional<std::string> cache_control;     // Cache-Control, as sent
    std::optional<std::string> retry_after;       // Retry-After, as sent
};

// Where a streamed body goes. Its functions are called on the client's threads (never the
// caller's), one call at a time and in order, never after the transfer has ended: `head`
// once for the final response, then `data` for each block of its body as it arrives. Either
// may return false to end the transfer at once; it then fails as a body error whose cause
// is `receiver_stopped`, and the receiver knows why. None of them may wait: the thread that
// calls them receives every other body too.
struct BodySink {
    std::function<bool(const ResponseHead&)> head;
    std::function<bool(std::string_view)> data;
    // Asked before a block is handed over (empty: there is always room): whether the
    // receiver can take it now. When it cannot, it keeps `resume` and calls it once, from
    // any thread, when it can; meanwhile the client reads no more of this body (the others
    // go on) and the wait does not count against the stall limit. `resume` may be called
    // after the transfer has ended, or the client is gone: it then does nothing.
    std::function<bool(const std::function<void()>& resume)> room{};
};

inline constexpr std::string_view receiver_stopped = "the receiver stopped the transfer";

// The cause of every request failed by HttpClient::stop.
inline constexpr std::string_view client_stopped = "the run was stopped";

// The cause of a response whose head is larger than the client takes.
inline constexpr std::string_view header_too_large = "response header too large";

// One client per run, shared by handle: one connection pool, safe for concurrent use.
// It sends GET with no header of the program's own ("accept: */*", no user-agent),
// follows up to 10 redirects (never from https to http), takes proxies from the environment
// and verifies certificates against the system's trust store (or SSL_CERT_FILE /
// SSL_CERT_DIR). Requests beyond the connections it may open wait inside it; over HTTP/2
// they wait to share a connection rather than open their own. The bodies it holds at once
// stay within `budget`: a body that would cross it fails with a body error.
//
// An interface: `create` makes the system's client (libcurl, or WinHTTP), and a test may
// stand a scripted one in its place.
class HttpClient {
  public:
    // The system's client. Fails with a description when the HTTP or TLS layer cannot be
    // initialised.
    static std::expected<std::shared_ptr<HttpClient>, std::string> create(
        std::shared_ptr<MemoryBudget> budget = body_memory_budget());
    virtual ~HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET `url` and read the whole body; resumes on the caller's executor.
    virtual asio::awaitable<std::expected<HttpResponse, HttpError>> get(
        std::string url, RequestOptions options = {}) = 0;

    // GET `url` and hand its body to `sink` as it arrives instead of keeping it: the
    // response's `body` stays empty. Resumes on the caller's executor once the body has
    // ended or the transfer failed.
    virtual asio::awaitable<std::expected<HttpResponse, HttpError>> stream(
        std::string url, BodySink sink, RequestOptions options = {}) = 0;

    // The budget the client keeps its bodies within; streamed receivers that hold bytes in
    // memory take their share from it too.
    virtual std::shared_ptr<MemoryBudget> memory_budget() const = 0;

    // Ends at once every request in flight or waiting inside the client, and from then on
    // every new one as soon as it is made, each failing with `client_stopped` as its cause
    // (a send error, or a body error once the head arrived; never transient). Returns at
    // once; the requests end on the client's thread right after. For a run asked to stop.
    virtual void stop() = 0;

  protected:
    HttpClient() = default;
};

}  // namespace tarnwick
