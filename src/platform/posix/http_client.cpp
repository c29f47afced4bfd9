// The HTTP client on libcurl: one multi handle (one connection pool, DNS cache and CA store)
// driven by one thread of its own. Callers queue transfers under a mutex and wake the thread;
// the thread completes each awaiting coroutine on that coroutine's own executor.
#include "support/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/posix/curl_messages.hpp"
#include "platform/posix/socket_bytes.hpp"
#include "support/host_name.hpp"
#include "support/open_files.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<HttpResponse, HttpError>;

// Pages of a large body are made ready this far ahead of the bytes that have arrived, never
// further: a server's announced length does not commit memory it has not sent.
constexpr std::size_t populate_ahead = std::size_t{4} << 20;
// How many requests share one HTTP/2 connection: libcurl's own default, set explicitly since
// the client keeps the requests beyond it waiting.
constexpr long streams_per_connection = 100;
// libcurl gives up connecting after 300 seconds unless told otherwise; the longest limit it
// accepts stands for "none".
constexpr long no_connect_limit_ms = INT_MAX;
// How long the thread sleeps when nothing is due; a new request wakes it at once.
constexpr int idle_poll_ms = 60 * 1000;
// libcurl 7.88 can leave HTTP/2 data it has already read from the socket unprocessed until
// its next call, while the socket itself stays quiet; with transfers in flight the loop
// therefore never sleeps longer than this.
constexpr int busy_poll_ms = 50;

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A header's value without the blanks around it and the line's end.
std::string header_value(std::string_view rest) {
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = rest.find_last_not_of(" \t\r\n");
    return std::string{rest.substr(first, last - first + 1)};
}

// Failures another attempt may not meet: the connection, not the request, went wrong.
bool is_transient(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// The sockets the client's connections use, found by their local port: libcurl names a
// request's connection only by its addresses, and the stall clock asks the system how many
// bytes that connection has received (libcurl hands over only whole header lines and
// decoded blocks, so a head or a TLS record that arrives a byte at a time shows only there).
// Touched only by the client's thread.
class ConnectionSockets {
  public:
    void opened(curl_socket_t socket) { unnamed_.push_back(socket); }
    void closed(curl_socket_t socket) {
        std::erase(unnamed_, socket);
        std::erase_if(by_port_, [socket](const auto& entry) { return entry.second == socket; });
    }
    // Bytes received so far by the connection whose local port is `port`; nothing when
    // it is not one of these or the system does not say.
    std::optional<std::uint64_t> bytes_received(int port) {
        auto found = by_port_.find(port);
        if (found == by_port_.end()) {
            // Sockets get their port when they connect: name the ones not named yet.
            for (curl_socket_t socket : std::exchange(unnamed_, {})) {
                sockaddr_storage address{};
                socklen_t size = sizeof address;
                if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
                    local_port(address) == 0) {
                    unnamed_.push_back(socket);
                    continue;
                }
                by_port_[local_port(address)] = socket;
            }
            found = by_port_.find(port);
            if (found == by_port_.end()) return std::nullopt;
        }
        return socket_bytes_received(found->second);
    }

  private:
    static int local_port(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        }
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        }
        return 0;
    }

    std::vector<curl_socket_t> unnamed_;
    std::unordered_map<int, curl_socket_t> by_port_;
};

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(std::chrono::seconds limit) {
    auto count = limit.count();
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// `url` as it is sent: an absolute http(s) URL whose host is in the form both platforms
// connect to (support/host_name.hpp). A relative `url` is taken against `base`. The cause
// when it is no such URL.
std::expected<std::string, std::string> url_to_send(const std::string& url,
                                                    const std::string& base = {}) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::unexpected(std::string{"out of memory"});
    std::expected<std::string, std::string> result{std::unexpect, "out of memory"};
    if (!base.empty() && curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        result = std::unexpected(std::string{"malformed input to a URL function"});
        curl_url_cleanup(parsed);
        return result;
    }
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    if (code == CURLUE_BAD_SCHEME && url.find("://") == std::string::npos) {
        result = std::unexpected(std::string{"relative URL without a base"});
    } else if (code != CURLUE_OK) {
        result = std::unexpected(clean_curl_message(curl_url_strerror(code)));
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        std::string_view s = scheme ? scheme : "";
        if (s != "https" && s != "http") {
            result = std::unexpected(std::string{"URL scheme is not allowed"});
        } else if (host == nullptr || *host == '\0') {
            result = std::unexpected(std::string{"empty host"});
        } else if (*host == '[') {
            char* whole = nullptr;
            if (curl_url_get(parsed, CURLUPART_URL, &whole, 0) == CURLUE_OK) result = whole;
            curl_free(whole);
        } else if (auto checked = checked_host_name(host); !checked) {
            result = std::unexpected(std::move(checked.error()));
        } else if (checked->empty()) {
            result = std::unexpected(std::string{"empty host"});
        } else {
            char* whole = nullptr;
            if (curl_url_set(parsed, CURLUPART_HOST, checked->c_str(), 0) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_URL, &whole, 0) == CURLUE_OK) {
                result = whole;
            }
            curl_free(whole);
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return result;
}

// The scheme, host and port a URL is sent to, in lower case: "https://host:port".
std::string origin_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string{url};
    const std::size_t end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin{url.substr(0, end)};
    for (char& c : origin) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return origin;
}

// Touching a large new buffer page by page costs one fault per 4 KiB, which for big files
// costs as much as the whole receive. Huge pages for the whole buffer (an advice: it commits
// nothing) and populating each stretch just before the bytes arrive turn that into a few
// calls. Only whole pages inside the buffer are advised; the advice changes no byte, and its
// failure (an older kernel, say) only leaves the ordinary page faults.
void advise_pages(const char* data, std::size_t from, std::size_t to, int advice,
                  std::uintptr_t unit) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data) + from;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + to;
    const std::uintptr_t first = (begin + unit - 1) / unit * unit;
    const std::uintptr_t last = end / unit * unit;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

std::uintptr_t page_size() {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Bodies from this size on are worth the kernel's huge pages and pages made ready ahead.
constexpr std::size_t large_body = std::size_t{1} << 20;

void advise_huge_pages([[maybe_unused]] const std::string& body) {
#ifdef MADV_HUGEPAGE
    advise_pages(body.data(), 0, body.capacity(), MADV_HUGEPAGE, std::uintptr_t{2} << 20);
#endif
}

void populate_pages([[maybe_unused]] const std::string& body, [[maybe_unused]] std::size_t from,
                    [[maybe_unused]] std::size_t to) {
#ifdef MADV_POPULATE_WRITE
    advise_pages(body.data(), from, to, MADV_POPULATE_WRITE, page_size());
#endif
}

struct Origin;

// One request from the moment it is prepared until its waiter has been fired. Once queued,
// it is touched only by the client's thread.
struct Transfer {
    CURL* easy = nullptr;
    Origin* origin = nullptr;  // where its requests wait their turn
    ConnectionSockets* sockets = nullptr;
    std::string url;
    std::string sent_url;  // `url` with its host in the form it is connected to
    std::optional<std::chrono::seconds> stall_timeout;
    HttpResponse response;
    std::optional<BodySink> sink;   // where a streamed body goes instead of `response.body`
    ResponseHead head;              // the head being read, as a sink is told of it
    curl_slist* headers = nullptr;  // the request's own headers (If-Range)
    char error_buffer[CURL_ERROR_SIZE] = {};
    Waiter<Result> waiter;

    // A transfer waiting inside the client for a connection is not stalled; its clock starts
    // once it resolves, connects or is given a connection.
    bool waiting_for_connection = true;
    Clock::time_point last_byte_at{};
    // What the connection's socket had received when it was last looked at, and when.
    int local_port = 0;  // of the connection that carries it, once it has one
    std::optional<std::uint64_t> socket_bytes;
    Clock::time_point socket_looked_at{};
    bool head_arrived = false;    // the head of the final response is complete
    bool first_head = true;       // no head has come from the origin yet
    bool location_seen = false;   // the head being read names a redirect target
    std::string location;         // that target, as the server wrote it
    std::string redirected_from;  // the URL whose response asked for the pending redirect
    std::optional<std::uint64_t> announced;  // the final response's Content-Length
    std::size_t populated = 0;               // the body's pages are ready up to here
    int socket_error = 0;                    // why the last socket could not be opened
    int resends = 0;  // times it went again after a connection ended before taking it

    // Why a callback stopped the transfer (libcurl then reports only a write error).
    struct Abort {
        HttpErrorKind kind;
        std::string cause;
    };
    std::optional<Abort> aborted;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headers != nullptr) curl_slist_free_all(headers);
    }

    void finish(Result result) {
        if (waiter) waiter(std::move(result));
    }

    void fail(HttpErrorKind kind, std::string cause, bool transient = false,
              bool unresolved = false) {
        // The body and its share of the budget go before the waiter hears of the failure.
        response = {};
        finish(std::unexpected(HttpError{
            kind,
            kind == HttpErrorKind::redirect && !redirected_from.empty() ? redirected_from : url,
            std::move(cause), transient, unresolved}));
    }

    void connection_under_way() {
        if (!waiting_for_connection) return;
        waiting_for_connection = false;
        last_byte_at = Clock::now();
    }

    // Stops the transfer from a callback: the returned value tells libcurl to end it.
    std::size_t abort(HttpErrorKind kind, std::string cause) {
        aborted = Abort{kind, std::move(cause)};
        return 0;
    }
};

// The requests to one scheme, host and port. Those beyond what it may have in libcurl at once
// wait here: over HTTP/1.1 each takes a connection of its own, and over HTTP/2 libcurl opens
// a fresh connection for every request beyond what the open ones carry, most of them used
// once. Touched only by the client's thread.
struct Origin {
    std::deque<std::unique_ptr<Transfer>> waiting;
    std::size_t admitted = 0;  // requests of this origin in libcurl
    bool multiplexed = false;  // it last answered over HTTP/2 or later
};

// Makes room in the body for `needed` bytes in all, growing it by a bounded step and within
// the budget, and readies the pages the next bytes will fill. False, with the transfer
// aborted, when the memory cannot be had.
bool make_room(Transfer& transfer, std::size_t needed) {
    auto& body = transfer.response.body;
    if (needed > body.capacity()) {
        const std::size_t target = next_body_capacity(needed, body.capacity(), transfer.announced);
        auto& lease = transfer.response.body_memory;
        const auto granted = lease.hold(needed, std::max<std::uint64_t>(target, lease.held()));
        if (!granted) {
            transfer.abort(HttpErrorKind::body, over_memory_limit(lease.budget()->limit()));
            return false;
        }
        // A fresh string gets exactly the capacity asked for; reserve() on this one would
        // at least double it.
        std::string bigger;
        try {
            bigger.reserve(static_cast<std::size_t>(*granted));
        } catch (...) {
            transfer.abort(HttpErrorKind::body, "out of memory");
            return false;
        }
        if (bigger.capacity() >= large_body) advise_huge_pages(bigger);
        bigger.append(body);
        body.swap(bigger);
        transfer.populated = body.size();
    }
    if (body.capacity() >= large_body && needed > transfer.populated) {
        const std::size_t to = std::min(body.capacity(), needed + populate_ahead);
        populate_pages(body, transfer.populated, to);
        transfer.populated = to;
    }
    return true;
}

// Notes the end of a response head: whether a redirect is pending (and from where, refusing
// one from https to http), and when the final head is complete, sets memory aside for the
// announced body as far as the first step goes. False, with the transfer aborted, when the
// transfer must end here.
bool end_of_head(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;  // an interim head; the real one follows
    if (transfer.first_head && transfer.origin != nullptr) {
        // The first head comes from the origin itself, and tells whether it multiplexes.
        long version = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &version);
        transfer.origin->multiplexed = version >= CURL_HTTP_VERSION_2_0;
    }
    transfer.first_head = false;
    if (is_followed_redirect(status) && transfer.location_seen) {
        char* current = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
        transfer.redirected_from = current != nullptr ? current : transfer.url;
        if (is_downgrade_redirect(transfer.redirected_from, transfer.location)) {
            transfer.abort(HttpErrorKind::redirect, std::string{downgrade_refused});
            return false;
        }
        // A host named by a redirect follows the same rule as the first one.
        const auto target = url_to_send(header_value(transfer.location), transfer.redirected_from);
        if (!target) {
            transfer.abort(HttpErrorKind::redirect, target.error());
            return false;
        }
        return true;
    }
    transfer.head_arrived = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (transfer.sink) {
        // A streamed body takes no memory of the client's: the receiver decides.
        transfer.head.status = status;
        if (announced >= 0) transfer.head.content_length = static_cast<std::uint64_t>(announced);
        if (!transfer.sink->head(transfer.head)) {
            transfer.abort(HttpErrorKind::body, std::string{receiver_stopped});
            return false;
        }
        return true;
    }
    if (announced <= 0) return true;
    transfer.announced = static_cast<std::uint64_t>(announced);
    auto& lease = transfer.response.body_memory;
    // A body announced larger than the whole budget can never be held.
    if (lease.budget() != nullptr && *transfer.announced > lease.budget()->limit()) {
        transfer.abort(HttpErrorKind::body, over_memory_limit(lease.budget()->limit()));
        return false;
    }
    auto& body = transfer.response.body;
    const std::size_t first = next_body_capacity(0, body.capacity(), transfer.announced);
    if (!body.empty() || body.capacity() >= first) return true;
    // As much of the first step as the budget gives now; the rest, if it comes, is asked
    // for again as the bytes arrive.
    const auto granted = lease.hold(0, first);
    if (granted && *granted > body.capacity()) {
        try {
            std::string reserved;
            reserved.reserve(static_cast<std::size_t>(*granted));
            if (reserved.capacity() >= large_body) advise_huge_pages(reserved);
            body.swap(reserved);
            transfer.populated = 0;
        } catch (...) {
            // Reserving is only a head start; the body still grows as it arrives.
        }
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line{data, length};
    transfer.last_byte_at = Clock::now();
    // Lines after the final head are trailers; they change nothing here.
    if (transfer.head_arrived) return length;
    try {
        if (line.starts_with("HTTP/")) {
            transfer.location_seen = false;
            transfer.location.clear();
            transfer.redirected_from.clear();
            transfer.head = {};
        } else if (transfer.sink && starts_with_ci(line, "content-range:")) {
            transfer.head.content_range = header_value(line.substr(14));
        } else if (transfer.sink && starts_with_ci(line, "etag:")) {
            transfer.head.validator = header_value(line.substr(5));
        } else if (transfer.sink && starts_with_ci(line, "last-modified:")) {
            if (!transfer.head.validator) transfer.head.validator = header_value(line.substr(14));
        } else if (transfer.sink && starts_with_ci(line, "cache-control:")) {
            transfer.head.cache_control = header_value(line.substr(14));
        } else if (starts_with_ci(line, "retry-after:")) {
            transfer.head.retry_after = header_value(line.substr(12));
        } else if (starts_with_ci(line, "location:")) {
            transfer.location_seen = true;
            transfer.location = line.substr(9);
        } else if (line == "\r\n" || line == "\n") {
            if (!end_of_head(transfer)) return 0;  // libcurl ends the transfer
        }
    } catch (...) {
        return transfer.abort(transfer.head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                              "out of memory");
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.last_byte_at = Clock::now();
    transfer.head_arrived = true;
    if (transfer.sink) {
        if (transfer.sink->data(std::string_view{data, length})) return length;
        return transfer.abort(HttpErrorKind::body, std::string{receiver_stopped});
    }
    auto& body = transfer.response.body;
    if (!make_room(transfer, body.size() + length)) return 0;  // libcurl ends the transfer
    body.append(data, length);
    return length;
}

// Opens the sockets of new connections itself, to keep the system's reason when it cannot
// (too many open files, say), which libcurl reports only as a failure to connect.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connection_under_way();
    const int socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
        transfer.socket_error = errno;
        return CURL_SOCKET_BAD;
    }
    transfer.sockets->opened(socket);
    return socket;
}

int on_resolver_start(void*, void*, void* user) {
    static_cast<Transfer*>(user)->connection_under_way();
    return 0;
}

// A connection may outlive the request that opened it; the registry outlives them all.
int close_socket(void* sockets, curl_socket_t socket) {
    static_cast<ConnectionSockets*>(sockets)->closed(socket);
    return ::close(socket);
}

int on_connection_ready(void* user, char*, char*, int, int local_port) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.local_port = local_port;
    transfer.connection_under_way();
    return CURL_PREREQFUNC_OK;
}

// The certificate locations OpenSSL programs honour; libcurl reads neither on its own.
struct CertificateLocations {
    std::optional<std::string> file;
    std::optional<std::string> dir;
};

CertificateLocations certificate_locations() {
    CertificateLocations where;
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        where.file = file;
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        where.dir = dir;
    }
    return where;
}

}  // namespace

struct SystemClient {
    CURLM* multi = nullptr;
    CertificateLocations certificates = certificate_locations();
    std::shared_ptr<MemoryBudget> budget;

    ConnectionSockets sockets;

    std::mutex mutex;  // guards `queued`, `stopping`, `halted` and `sleeping`
    std::deque<std::unique_ptr<Transfer>> queued;
    bool stopping = false;
    bool halted = false;     // the run was stopped: every request fails
    bool halt_done = false;  // the thread has failed what it held for the stop
    bool sleeping = false;   // the thread waits, or is about to wait, in curl_multi_poll

    // Owned by the client's thread.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    std::unordered_map<std::string, Origin> origins;
    std::size_t connections = 0;  // the most a host may have at once
    std::thread thread;

    SystemClient() = default;
    SystemClient(const SystemClient&) = delete;
    SystemClient& operator=(const SystemClient&) = delete;
    ~SystemClient() {
        stop();
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    // Fails what the client holds, on its thread, and what comes later, at once.
    void halt() {
        {
            std::lock_guard lock{mutex};
            if (halted || stopping) return;
            halted = true;
            // Woken under the lock, as in submit: the client may go as soon as it is released.
            curl_multi_wakeup(multi);
        }
    }

    void stop() {
        {
            std::lock_guard lock{mutex};
            stopping = true;
        }
        if (multi != nullptr) curl_multi_wakeup(multi);
        // Completions are posted to their callers' executors, never run on the client's
        // thread, so the last handle is never dropped there and this join cannot be a self-join.
        if (thread.joinable()) thread.join();
    }

    std::expected<std::unique_ptr<Transfer>, HttpError> prepare(std::string url,
                                                                RequestOptions options);
    void submit(std::unique_ptr<Transfer> transfer);
    // Queues the transfer and resumes the caller once it has ended.
    asio::awaitable<Result> run_transfer(std::unique_ptr<Transfer> transfer) {
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
            [this, &transfer](auto handler) {
                transfer->waiter = Waiter<Result>{std::move(handler)};
                submit(std::move(transfer));
            },
            asio::use_awaitable);
    }
    void run();
    void start_queued();
    void admit(Origin& origin);
    void left_libcurl(Transfer& transfer);
    void finish_done();
    void fail_stalled(Clock::time_point now);
    int poll_timeout_ms(Clock::time_point now) const;
    void complete(std::unique_ptr<Transfer> transfer, CURLcode code);
    void resend(std::unique_ptr<Transfer> transfer);
    void fail_all(const std::string& cause);
};

std::expected<std::unique_ptr<Transfer>, HttpError> SystemClient::prepare(
    std::string url, RequestOptions options) {
    auto sent = url_to_send(url);
    if (!sent)
        return std::unexpected(HttpError{HttpErrorKind::builder, url, std::move(sent.error())});
    auto transfer = std::make_unique<Transfer>();
    transfer->sent_url = std::move(*sent);
    transfer->sockets = &sockets;
    transfer->response.body_memory = MemoryLease{budget};
    transfer->url = std::move(url);
    transfer->stall_timeout = options.stall_timeout;
    std::string range;
    if (options.range_from) {
        range = std::to_string(*options.range_from) + "-";
        if (options.range_to) range += std::to_string(*options.range_to);
    }
    if (options.if_range && std::any_of(options.if_range->begin(), options.if_range->end(),
                                        [](char c) { return c >= 0 && c < 0x20; })) {
        // The validator comes from a file on disk: it must not add lines to the request.
        return std::unexpected(HttpError{HttpErrorKind::builder, transfer->url,
                                         "the If-Range value holds a control character"});
    }
    if (options.range_from && options.if_range) {
        transfer->headers = curl_slist_append(nullptr, ("If-Range: " + *options.if_range).c_str());
        if (transfer->headers == nullptr) {
            return std::unexpected(
                HttpError{HttpErrorKind::builder, transfer->url, "out of memory"});
        }
    }
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) {
        return std::unexpected(
            HttpError{HttpErrorKind::builder, transfer->url, "could not create a request"});
    }
    CURL* easy = transfer->easy;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    // Everything left out keeps libcurl's defaults: GET, "Accept: */*" and no user agent,
    // no compression, HTTP/2 over TLS with multiplexing, proxies from the environment, and
    // certificates checked against the system's store.
    set(CURLOPT_URL, transfer->sent_url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, never to plain http: the headers catch such a redirect first, with a
    // cause that says why; this holds should one slip past them.
    set(CURLOPT_REDIR_PROTOCOLS_STR,
        starts_with_ci(transfer->url, "https:") ? "https" : "http,https");
    // Over HTTP/2 a request waits for a connection it can share instead of opening its own.
    set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, no_connect_limit_ms);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_ERRORBUFFER, transfer->error_buffer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&sockets));
    set(CURLOPT_RESOLVER_START_FUNCTION, &on_resolver_start);
    set(CURLOPT_RESOLVER_START_DATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_PREREQFUNCTION, &on_connection_ready);
    set(CURLOPT_PREREQDATA, static_cast<void*>(transfer.get()));
    if (!range.empty()) set(CURLOPT_RANGE, range.c_str());
    if (transfer->headers != nullptr) set(CURLOPT_HTTPHEADER, transfer->headers);
    if (certificates.file) set(CURLOPT_CAINFO, certificates.file->c_str());
    if (certificates.dir) set(CURLOPT_CAPATH, certificates.dir->c_str());
    if (!ok) {
        return std::unexpected(
            HttpError{HttpErrorKind::builder, transfer->url, "could not configure the request"});
    }
    return transfer;
}

void SystemClient::submit(std::unique_ptr<Transfer> transfer) {
    std::unique_lock lock{mutex};
    if (stopping || halted) {
        const bool shut_down = stopping;
        lock.unlock();
        transfer->fail(HttpErrorKind::send,
                       shut_down ? "the HTTP client has shut down" : std::string{client_stopped});
        return;
    }
    queued.push_back(std::move(transfer));
    // A thread that is awake looks at the queue before it next waits; only a waiting one
    // needs the wake-up, and one is enough however many requests follow.
    if (!sleeping) return;
    sleeping = false;
    // Woken while the lock is held: once it is released the request may complete and its
    // caller drop the last handle, which ends the client and its multi handle at once.
    curl_multi_wakeup(multi);
}

void SystemClient::run() {
    // A peer that closes its end makes a write raise SIGPIPE in the writing thread; blocked
    // here, the write fails with EPIPE instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    schedule_as_batch_thread();

    for (;;) {
        bool halt_now = false;
        {
            std::lock_guard lock{mutex};
            if (stopping) break;
            halt_now = halted && !std::exchange(halt_done, true);
        }
        if (halt_now) fail_all(std::string{client_stopped});
        start_queued();
        int running = 0;
        curl_multi_perform(multi, &running);
        finish_done();
        const auto now = Clock::now();
        fail_stalled(now);
        {
            std::lock_guard lock{mutex};
            if (!queued.empty() || stopping || (halted && !halt_done)) continue;
            sleeping = true;
        }
        curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(now), nullptr);
        std::lock_guard lock{mutex};
        sleeping = false;
    }
    fail_all("the HTTP client has shut down");
}

void SystemClient::start_queued() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
        std::lock_guard lock{mutex};
        batch.swap(queued);
    }
    for (auto& transfer : batch) {
        Origin& origin = origins[origin_of(transfer->sent_url)];
        transfer->origin = &origin;
        origin.waiting.push_back(std::move(transfer));
        admit(origin);
    }
}

void SystemClient::admit(Origin& origin) {
    const std::size_t limit =
        origin.multiplexed ? static_cast<std::size_t>(streams_per_connection) : connections;
    while (origin.admitted < limit && !origin.waiting.empty()) {
        auto transfer = std::move(origin.waiting.front());
        origin.waiting.pop_front();
        transfer->last_byte_at = Clock::now();
        CURLMcode code = curl_multi_add_handle(multi, transfer->easy);
        if (code != CURLM_OK) {
            transfer->fail(HttpErrorKind::send, clean_curl_message(curl_multi_strerror(code)));
            continue;
        }
        ++origin.admitted;
        CURL* easy = transfer->easy;
        active.emplace(easy, std::move(transfer));
    }
}

// Takes a transfer that has left `active` out of libcurl and lets the next of its origin in.
void SystemClient::left_libcurl(Transfer& transfer) {
    curl_multi_remove_handle(multi, transfer.easy);
    --transfer.origin->admitted;
    admit(*transfer.origin);
}

void SystemClient::finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = active.find(message->easy_handle);
        if (found == active.end()) continue;
        // The message does not outlive the handle's removal.
        const CURLcode result = message->data.result;
        auto transfer = std::move(found->second);
        active.erase(found);
        left_libcurl(*transfer);
        complete(std::move(transfer), result);
    }
}

void SystemClient::fail_stalled(Clock::time_point now) {
    // Collected first: letting waiting requests in changes `active`.
    std::vector<std::unique_ptr<Transfer>> stalled;
    for (auto it = active.begin(); it != active.end();) {
        Transfer& transfer = *it->second;
        if (!transfer.stall_timeout || transfer.waiting_for_connection) {
            ++it;
            continue;
        }
        // Quiet for a second: any byte the connection received since the last look counts
        // as a byte that arrived, whether or not libcurl could hand anything over yet. It
        // looks once a second, and once more before it calls the transfer stalled.
        const auto quiet = now - transfer.last_byte_at;
        if (quiet >= std::chrono::seconds{1} &&
            (now - transfer.socket_looked_at >= std::chrono::seconds{1} ||
             quiet >= *transfer.stall_timeout)) {
            const auto received = sockets.bytes_received(transfer.local_port);
            if (received && transfer.socket_bytes && *received != *transfer.socket_bytes) {
                transfer.last_byte_at = now;
            }
            transfer.socket_bytes = received;
            transfer.socket_looked_at = now;
        }
        if (now - transfer.last_byte_at < *transfer.stall_timeout) {
            ++it;
            continue;
        }
        stalled.push_back(std::move(it->second));
        it = active.erase(it);
    }
    for (auto& transfer : stalled) {
        left_libcurl(*transfer);
        transfer->fail(transfer->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                       "no data received for " + seconds_text(*transfer->stall_timeout), true);
    }
}

int SystemClient::poll_timeout_ms(Clock::time_point now) const {
    // libcurl's own timers are honoured by curl_multi_poll itself; only the stall limits
    // need a deadline of their own.
    auto wait = std::chrono::milliseconds{active.empty() ? idle_poll_ms : busy_poll_ms};
    for (const auto& [easy, transfer] : active) {
        if (!transfer->stall_timeout || transfer->waiting_for_connection) continue;
        auto due = transfer->last_byte_at + *transfer->stall_timeout - now;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due));
    }
    return static_cast<int>(std::max(wait, std::chrono::milliseconds{0}).count());
}

// A server ends a connection after a number of requests (nginx: 1,000), or after it has
// been idle a while; a request sent on it just then is never taken, and no byte of an answer
// arrives. Such a request goes again on another connection, at once, as if nothing happened.
// A connection made for the request itself that fails is a real failure.
bool was_never_taken(const Transfer& transfer, CURLcode code) {
    constexpr int most_resends = 3;
    if (transfer.head_arrived || transfer.aborted || transfer.resends >= most_resends) {
        return false;
    }
    switch (code) {
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            break;
        default:
            return false;
    }
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    return connects == 0 && transfer.redirected_from.empty();
}

void SystemClient::resend(std::unique_ptr<Transfer> transfer) {
    ++transfer->resends;
    transfer->first_head = true;
    transfer->location_seen = false;
    transfer->location.clear();
    transfer->head = {};
    transfer->error_buffer[0] = '\0';
    transfer->waiting_for_connection = true;
    Origin& origin = *transfer->origin;
    origin.waiting.push_front(std::move(transfer));
    admit(origin);
}

void SystemClient::complete(std::unique_ptr<Transfer> transfer, CURLcode code) {
    if (code != CURLE_OK && was_never_taken(*transfer, code)) {
        resend(std::move(transfer));
        return;
    }
    if (code == CURLE_OK) {
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->response.status);
        char* content_type = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_TYPE, &content_type);
        if (content_type != nullptr) transfer->response.content_type = content_type;
        transfer->response.retry_after = transfer->head.retry_after;
        transfer->finish(std::move(transfer->response));
        return;
    }

    std::string cause = transfer->error_buffer[0] != '\0'
                            ? clean_curl_message(transfer->error_buffer)
                            : clean_curl_message(curl_easy_strerror(code));
    if (code == CURLE_COULDNT_CONNECT) {
        // The generic "Couldn't connect to server" hides why; the system's reason says it.
        long os_error = transfer->socket_error;
        if (os_error == 0) curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &os_error);
        constexpr std::string_view generic = ": Couldn't connect to server";
        if (os_error != 0 && cause.ends_with(generic)) {
            cause.resize(cause.size() - generic.size());
            cause += ": " + os_error_text(static_cast<int>(os_error));
        }
    }

    if (code == CURLE_SSL_CACERT_BADFILE) {
        // The TLS library says only that the file could not be loaded. When opening it is
        // what failed (too many open files, say), the system's reason says why. The failed
        // connection's socket is closed by now, so the probe holds one descriptor in its
        // place while it opens the file.
        const char* file = certificates.file ? certificates.file->c_str() : nullptr;
#if LIBCURL_VERSION_NUM >= 0x075400
        if (file == nullptr) curl_easy_getinfo(transfer->easy, CURLINFO_CAINFO, &file);
#endif
        if (file != nullptr) {
            const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int probe = held < 0 ? -1 : ::open(file, O_RDONLY | O_CLOEXEC);
            if (probe < 0) cause += ": " + os_error_text(errno);
            if (probe >= 0) ::close(probe);
            if (held >= 0) ::close(held);
        }
    }

    if (code == CURLE_OUT_OF_MEMORY && !transfer->head_arrived && !transfer->aborted) {
        // libcurl takes a header line of over 100 KiB (or a head of over 300 KiB) for
        // memory it will not spend, and says "out of memory".
        cause = std::string{header_too_large};
    }

    if (code == CURLE_TOO_MANY_REDIRECTS) {
        transfer->fail(HttpErrorKind::redirect, "too many redirects");
    } else if (!transfer->redirected_from.empty() && !transfer->head_arrived &&
               (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)) {
        // The target named by the last response could not be used.
        transfer->fail(HttpErrorKind::redirect, std::move(cause));
    } else if (code == CURLE_WRITE_ERROR && transfer->aborted) {
        transfer->fail(transfer->aborted->kind, std::move(transfer->aborted->cause));
    } else {
        transfer->fail(transfer->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                       std::move(cause), is_transient(code),
                       code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY);
    }
}

void SystemClient::fail_all(const std::string& cause) {
    for (auto& [easy, transfer] : active) {
        curl_multi_remove_handle(multi, easy);
        transfer->fail(transfer->head_arrived ? HttpErrorKind::body : HttpErrorKind::send, cause);
    }
    active.clear();
    for (auto& [name, origin] : origins) {
        for (auto& transfer : origin.waiting) transfer->fail(HttpErrorKind::send, cause);
        origin.waiting.clear();
    }
    std::deque<std::unique_ptr<Transfer>> left;
    {
        std::lock_guard lock{mutex};
        left.swap(queued);
    }
    for (auto& transfer : left) transfer->fail(HttpErrorKind::send, cause);
}

// The system's client: the interface over the machinery above.
class SystemHttpClient final : public HttpClient {
  public:
    explicit SystemHttpClient(std::unique_ptr<SystemClient> impl) : impl_(std::move(impl)) {}
    asio::awaitable<std::expected<HttpResponse, HttpError>> get(std::string url,
                                                                RequestOptions options) override;
    asio::awaitable<std::expected<HttpResponse, HttpError>> stream(
        std::string url, BodySink sink, RequestOptions options) override;
    std::shared_ptr<MemoryBudget> memory_budget() const override { return impl_->budget; }
    void stop() override { impl_->halt(); }

  private:
    std::unique_ptr<SystemClient> impl_;
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    std::shared_ptr<MemoryBudget> budget) {
    // libcurl's global set-up runs once per process and is never undone: other clients may
    // come later, and the process's end releases it anyway.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        return std::unexpected(std::string{"Failed to initialise the HTTP client: "} +
                               clean_curl_message(curl_easy_strerror(global)));
    }
    auto impl = std::make_unique<SystemClient>();
    impl->budget = std::move(budget);
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) {
        return std::unexpected(std::string{
            "Failed to initialise the HTTP client: could not create a connection pool"});
    }
    // Every connection holds an open file; requests beyond the cap wait inside libcurl
    // until one is free, instead of failing for want of descriptors at a large --count.
    // libcurl wakes its poll through a socket pair of its own, and carries on without one
    // when the pair cannot be made (too many open files, say): every request would then
    // wait out the idle poll. The system's reason comes from making such a pair here.
    if (curl_multi_wakeup(impl->multi) != CURLM_OK) {
        std::string reason = "could not create its wake-up channel";
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            reason = os_error_text(errno);
        } else {
            ::close(pair[0]);
            ::close(pair[1]);
        }
        return std::unexpected("Failed to initialise the HTTP client: " + reason);
    }
    impl->connections = connection_cap(open_file_limit());
    const long connections = static_cast<long>(impl->connections);
    curl_multi_setopt(impl->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, connections);
    curl_multi_setopt(impl->multi, CURLMOPT_MAX_CONCURRENT_STREAMS, streams_per_connection);
    try {
        impl->thread = std::thread{[raw = impl.get()] { raw->run(); }};
    } catch (const std::system_error& e) {
        return std::unexpected("Failed to initialise the HTTP client: " +
                               os_error_text(e.code().value()));
    }
    return std::shared_ptr<HttpClient>(new SystemHttpClient(std::move(impl)));
}


asio::awaitable<std::expected<HttpResponse, HttpError>> SystemHttpClient::stream(std::string url,
                                                                           BodySink sink,
                                                                           RequestOptions options) {
    auto transfer = impl_->prepare(std::move(url), options);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    (*transfer)->sink = std::move(sink);
    co_return co_await impl_->run_transfer(std::move(*transfer));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> SystemHttpClient::get(std::string url,
                                                                        RequestOptions options) {
    auto transfer = impl_->prepare(std::move(url), options);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    co_return co_await impl_->run_transfer(std::move(*transfer));
}

}  // namespace tarnwick
