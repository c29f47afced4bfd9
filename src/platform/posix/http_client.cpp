// The HTTP client on libcurl: one multi handle (one connection pool, DNS cache and CA store)
// driven by one thread of its own. Callers queue transfers under a mutex and wake the thread;
// the thread completes each awaiting coroutine on that coroutine's own executor.
#include "support/http_client.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

#include "platform/posix/curl_messages.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<HttpResponse, HttpError>;

// A server may announce any length; memory is set aside for at most this much up front and
// the body grows as it really arrives beyond that.
constexpr curl_off_t max_reserve = curl_off_t{1} << 30;
// Bodies at least this large are kept for reuse when handed back, at most this many.
constexpr std::size_t reusable_body = std::size_t{1} << 20;
constexpr std::size_t max_spare_bodies = 4;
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

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(std::chrono::seconds limit) {
    auto count = limit.count();
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// Checks that `url` is an absolute http(s) URL with a host; the cause when it is not.
std::optional<std::string> url_problem(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return "out of memory";
    std::optional<std::string> problem;
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    if (code == CURLUE_BAD_SCHEME && url.find("://") == std::string::npos) {
        problem = "relative URL without a base";
    } else if (code != CURLUE_OK) {
        problem = clean_curl_message(curl_url_strerror(code));
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        std::string_view s = scheme ? scheme : "";
        if (s != "https" && s != "http") {
            problem = "URL scheme is not allowed";
        } else if (host == nullptr || *host == '\0') {
            problem = "empty host";
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return problem;
}

// Sets up the pages of a freshly reserved body before the bytes arrive. Touching a large
// new buffer page by page costs one fault per 4 KiB, which for big files costs as much as
// the whole receive; huge pages and one up-front population turn that into a few calls.
// Only whole pages inside the buffer are advised; the advice changes no byte.
void prepare_body_pages(char* data, std::size_t size) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto end = begin + size;
    auto advise = [&](std::uintptr_t unit, int advice) {
        const std::uintptr_t first = (begin + unit - 1) / unit * unit;
        const std::uintptr_t last = end / unit * unit;
        if (last > first) {
            // Failure (an older kernel, say) only leaves the ordinary page faults.
            madvise(reinterpret_cast<void*>(first), last - first, advice);
        }
    };
#ifdef MADV_HUGEPAGE
    advise(huge, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    advise(page, MADV_POPULATE_WRITE);
#endif
}

// Bodies handed back by callers, kept for later responses: filling memory that is already
// mapped saves the kernel clearing fresh pages for every large file. Every body in here was
// once held by a caller, so the bodies in use and kept together are never more than the
// most responses ever held at once.
class SpareBodies {
  public:
    void put(std::string body) {
        if (body.capacity() < reusable_body) return;
        body.clear();
        std::lock_guard lock{mutex_};
        if (spare_.size() < max_spare_bodies) spare_.push_back(std::move(body));
    }

    // The smallest spare that holds `size` bytes, else the largest one (to be grown), else
    // nothing.
    std::optional<std::string> take(std::size_t size) {
        std::lock_guard lock{mutex_};
        if (spare_.empty()) return std::nullopt;
        auto best = spare_.end();
        auto largest = spare_.begin();
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            const bool fits = it->capacity() >= size;
            if (fits && (best == spare_.end() || it->capacity() < best->capacity())) best = it;
            if (it->capacity() > largest->capacity()) largest = it;
        }
        auto chosen = best != spare_.end() ? best : largest;
        std::string body = std::move(*chosen);
        spare_.erase(chosen);
        return body;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> spare_;
};

// One request from the moment it is prepared until its waiter has been fired. Once queued,
// it is touched only by the client's thread.
struct Transfer {
    CURL* easy = nullptr;
    SpareBodies* spares = nullptr;
    std::string url;
    std::optional<std::chrono::seconds> stall_timeout;
    HttpResponse response;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Waiter<Result> waiter;

    Clock::time_point last_byte_at{};
    bool head_arrived = false;    // the head of the final response is complete
    bool location_seen = false;   // the head being read names a redirect target
    std::string redirected_from;  // the URL whose response asked for the pending redirect
    bool out_of_memory = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }

    void finish(Result result) {
        if (waiter) waiter(std::move(result));
    }

    void fail(HttpErrorKind kind, std::string cause) {
        finish(std::unexpected(HttpError{
            kind,
            kind == HttpErrorKind::redirect && !redirected_from.empty() ? redirected_from : url,
            std::move(cause)}));
    }
};

// Notes the end of a response head: whether a redirect is pending (and from where), and when
// the final head is complete, sets memory aside for the announced body.
void end_of_head(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return;  // an interim head; the real one follows
    if (is_followed_redirect(status) && transfer.location_seen) {
        char* current = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
        transfer.redirected_from = current != nullptr ? current : transfer.url;
        return;
    }
    transfer.head_arrived = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced <= 0) return;
    auto& body = transfer.response.body;
    const auto size = static_cast<std::size_t>(std::min(announced, max_reserve));
    if (size >= reusable_body && body.empty()) {
        if (auto spare = transfer.spares->take(size)) body = std::move(*spare);
    }
    const char* const before = body.data();
    try {
        body.reserve(size);
    } catch (...) {
        return;  // reserving is only a head start; the body still grows as it arrives
    }
    // Fresh memory only: a spare that was large enough has its pages already.
    if (body.data() != before && body.capacity() >= reusable_body)
        prepare_body_pages(body.data(), body.capacity());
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
            transfer.redirected_from.clear();
        } else if (starts_with_ci(line, "location:")) {
            transfer.location_seen = true;
        } else if (line == "\r\n" || line == "\n") {
            end_of_head(transfer);
        }
    } catch (...) {
        transfer.out_of_memory = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.last_byte_at = Clock::now();
    transfer.head_arrived = true;
    try {
        transfer.response.body.append(data, length);
    } catch (...) {
        transfer.out_of_memory = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    return length;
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

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    CertificateLocations certificates = certificate_locations();

    SpareBodies spares;

    std::mutex mutex;  // guards `queued`, `stopping` and `sleeping`
    std::deque<std::unique_ptr<Transfer>> queued;
    bool stopping = false;
    bool sleeping = false;  // the thread waits, or is about to wait, in curl_multi_poll

    // Owned by the client's thread.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    std::thread thread;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        stop();
        if (multi != nullptr) curl_multi_cleanup(multi);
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
    void run();
    void start_queued();
    void finish_done();
    void fail_stalled(Clock::time_point now);
    int poll_timeout_ms(Clock::time_point now) const;
    void complete(std::unique_ptr<Transfer> transfer, CURLcode code);
    void fail_all(const std::string& cause);
};

std::expected<std::unique_ptr<Transfer>, HttpError> HttpClient::Impl::prepare(
    std::string url, RequestOptions options) {
    if (auto problem = url_problem(url)) {
        return std::unexpected(HttpError{HttpErrorKind::builder, url, std::move(*problem)});
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->spares = &spares;
    transfer->url = std::move(url);
    transfer->stall_timeout = options.stall_timeout;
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
    set(CURLOPT_URL, transfer->url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, no_connect_limit_ms);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_ERRORBUFFER, transfer->error_buffer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
    if (certificates.file) set(CURLOPT_CAINFO, certificates.file->c_str());
    if (certificates.dir) set(CURLOPT_CAPATH, certificates.dir->c_str());
    if (!ok) {
        return std::unexpected(
            HttpError{HttpErrorKind::builder, transfer->url, "could not configure the request"});
    }
    return transfer;
}

void HttpClient::Impl::submit(std::unique_ptr<Transfer> transfer) {
    std::unique_lock lock{mutex};
    if (stopping) {
        lock.unlock();
        transfer->fail(HttpErrorKind::send, "the HTTP client has shut down");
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

void HttpClient::Impl::run() {
    // A peer that closes its end makes a write raise SIGPIPE in the writing thread; blocked
    // here, the write fails with EPIPE instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    schedule_as_batch_thread();

    for (;;) {
        {
            std::lock_guard lock{mutex};
            if (stopping) break;
        }
        start_queued();
        int running = 0;
        curl_multi_perform(multi, &running);
        finish_done();
        const auto now = Clock::now();
        fail_stalled(now);
        {
            std::lock_guard lock{mutex};
            if (!queued.empty() || stopping) continue;
            sleeping = true;
        }
        curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(now), nullptr);
        std::lock_guard lock{mutex};
        sleeping = false;
    }
    fail_all("the HTTP client has shut down");
}

void HttpClient::Impl::start_queued() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
        std::lock_guard lock{mutex};
        batch.swap(queued);
    }
    for (auto& transfer : batch) {
        transfer->last_byte_at = Clock::now();
        CURLMcode code = curl_multi_add_handle(multi, transfer->easy);
        if (code != CURLM_OK) {
            transfer->fail(HttpErrorKind::send, clean_curl_message(curl_multi_strerror(code)));
            continue;
        }
        CURL* easy = transfer->easy;
        active.emplace(easy, std::move(transfer));
    }
}

void HttpClient::Impl::finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = active.find(message->easy_handle);
        if (found == active.end()) continue;
        // The message does not outlive the handle's removal.
        const CURLcode result = message->data.result;
        auto transfer = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi, transfer->easy);
        complete(std::move(transfer), result);
    }
}

void HttpClient::Impl::fail_stalled(Clock::time_point now) {
    for (auto it = active.begin(); it != active.end();) {
        Transfer& transfer = *it->second;
        if (!transfer.stall_timeout || now - transfer.last_byte_at < *transfer.stall_timeout) {
            ++it;
            continue;
        }
        auto owned = std::move(it->second);
        it = active.erase(it);
        curl_multi_remove_handle(multi, owned->easy);
        owned->fail(owned->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                    "no data received for " + seconds_text(*owned->stall_timeout));
    }
}

int HttpClient::Impl::poll_timeout_ms(Clock::time_point now) const {
    // libcurl's own timers are honoured by curl_multi_poll itself; only the stall limits
    // need a deadline of their own.
    auto wait = std::chrono::milliseconds{active.empty() ? idle_poll_ms : busy_poll_ms};
    for (const auto& [easy, transfer] : active) {
        if (!transfer->stall_timeout) continue;
        auto due = transfer->last_byte_at + *transfer->stall_timeout - now;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due));
    }
    return static_cast<int>(std::max(wait, std::chrono::milliseconds{0}).count());
}

void HttpClient::Impl::complete(std::unique_ptr<Transfer> transfer, CURLcode code) {
    if (code == CURLE_OK) {
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->response.status);
        char* content_type = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_TYPE, &content_type);
        if (content_type != nullptr) transfer->response.content_type = content_type;
        transfer->finish(std::move(transfer->response));
        return;
    }

    std::string cause = transfer->error_buffer[0] != '\0'
                            ? clean_curl_message(transfer->error_buffer)
                            : clean_curl_message(curl_easy_strerror(code));
    if (code == CURLE_COULDNT_CONNECT) {
        // The generic "Couldn't connect to server" hides why; the system's reason says it.
        long os_error = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &os_error);
        constexpr std::string_view generic = ": Couldn't connect to server";
        if (os_error != 0 && cause.ends_with(generic)) {
            cause.resize(cause.size() - generic.size());
            cause += ": " + os_error_text(static_cast<int>(os_error));
        }
    }

    if (code == CURLE_TOO_MANY_REDIRECTS) {
        transfer->fail(HttpErrorKind::redirect, "too many redirects");
    } else if (!transfer->redirected_from.empty() && !transfer->head_arrived &&
               (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)) {
        // The target named by the last response could not be used.
        transfer->fail(HttpErrorKind::redirect, std::move(cause));
    } else if (code == CURLE_WRITE_ERROR && transfer->out_of_memory) {
        transfer->fail(transfer->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                       "out of memory");
    } else {
        transfer->fail(transfer->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                       std::move(cause));
    }
}

void HttpClient::Impl::fail_all(const std::string& cause) {
    for (auto& [easy, transfer] : active) {
        curl_multi_remove_handle(multi, easy);
        transfer->fail(HttpErrorKind::send, cause);
    }
    active.clear();
    std::deque<std::unique_ptr<Transfer>> left;
    {
        std::lock_guard lock{mutex};
        left.swap(queued);
    }
    for (auto& transfer : left) transfer->fail(HttpErrorKind::send, cause);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create() {
    // libcurl's global set-up runs once per process and is never undone: other clients may
    // come later, and the process's end releases it anyway.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        return std::unexpected(std::string{"Failed to initialise the HTTP client: "} +
                               clean_curl_message(curl_easy_strerror(global)));
    }
    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) {
        return std::unexpected(std::string{
            "Failed to initialise the HTTP client: could not create a connection pool"});
    }
    try {
        impl->thread = std::thread{[raw = impl.get()] { raw->run(); }};
    } catch (const std::system_error& e) {
        return std::unexpected("Failed to initialise the HTTP client: " +
                               os_error_text(e.code().value()));
    }
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

void HttpClient::recycle(std::string body) { impl_->spares.put(std::move(body)); }

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::get(std::string url,
                                                                        RequestOptions options) {
    auto transfer = impl_->prepare(std::move(url), options);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [this, &transfer](auto handler) {
            (*transfer)->waiter = Waiter<Result>{std::move(handler)};
            impl_->submit(std::move(*transfer));
        },
        asio::use_awaitable);
}

}  // namespace tarnwick
