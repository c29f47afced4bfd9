#pragma once

#include <asio.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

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
};

// "builder error", "error sending request for url (URL): cause",
// "error following redirect for url (URL): cause", "request or response body error: cause".
std::string to_string(const HttpError& error);

struct HttpResponse {
    long status = 0;
    std::optional<std::string> content_type;  // the last response's content-type header
    std::string body;                         // the whole body, as bytes
};

struct RequestOptions {
    // Fail when no byte arrives for this long; no limit when empty.
    std::optional<std::chrono::seconds> stall_timeout;
};

// One client per run, shared by handle: one connection pool, safe for concurrent use.
// It sends GET with no header of the program's own ("accept: */*", no user-agent),
// follows up to 10 redirects, takes proxies from the environment and verifies
// certificates against the system's trust store (or SSL_CERT_FILE / SSL_CERT_DIR).
class HttpClient {
  public:
    // Fails with a description when the HTTP or TLS layer cannot be initialised.
    static std::expected<std::shared_ptr<HttpClient>, std::string> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET `url` and read the whole body; resumes on the caller's executor.
    asio::awaitable<std::expected<HttpResponse, HttpError>> get(std::string url,
                                                                RequestOptions options = {});

    // Hands back the body of a response that is no longer needed: a later large response
    // may fill the same memory instead of fresh pages. A body that is merely dropped is
    // freed as usual.
    void recycle(std::string body);

    struct Impl;

  private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick
