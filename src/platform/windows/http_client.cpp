// The HTTP client on WinHTTP: asynchronous sessions (one per proxy choice, so in practice one
// connection pool) whose notifications are handed to one thread of the client's own. Only that
// thread calls into WinHTTP for a request and closes its handles, so no handle is used after
// it was closed, and it also keeps the stall limits and the per-host connection cap. A
// request's waiter is completed on the waiter's own executor.
#include "support/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/windows/http_url.hpp"
#include "platform/windows/proxy_environment.hpp"
#include "platform/windows/winhttp_errors.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<HttpResponse, HttpError>;

// Requests to one origin beyond this many wait inside the client, so that any number of
// concurrent downloads neither exhausts sockets nor counts the wait against the stall limit.
constexpr DWORD connections_per_host = 16;
constexpr std::size_t max_redirects = 10;
// Largest single read; smaller when the announced body is smaller.
constexpr std::size_t read_size = std::size_t{256} << 10;
constexpr std::size_t min_read_size = std::size_t{4} << 10;
// A server may announce any length: at most this much is set aside before bytes arrive, and
// the body then grows ahead of what has arrived by half of it (at least `min_growth`), never
// beyond the announced length.
constexpr std::size_t first_reserve = std::size_t{4} << 20;
constexpr std::size_t min_growth = std::size_t{64} << 10;
// A redirect's own body is read and dropped up to this size, so that its connection can serve
// the next request; a longer one is cut off with its connection.
constexpr std::uint64_t max_drained = std::uint64_t{64} << 10;
// Bodies at least this large are kept for reuse when handed back, at most this many.
constexpr std::size_t reusable_body = std::size_t{1} << 20;
constexpr std::size_t max_spare_bodies = 4;

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

// An environment variable's value; unset and empty alike give nothing.
std::optional<std::string> environment_value(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            return to_utf8(value);
        }
        value.resize(length);
    }
}

std::optional<std::string> first_set(const wchar_t* name, const wchar_t* other) {
    auto value = environment_value(name);
    return value ? value : environment_value(other);
}

ProxyEnvironment read_proxy_environment() {
    return ProxyEnvironment{
        .https_proxy = first_set(L"https_proxy", L"HTTPS_PROXY"),
        .http_proxy = environment_value(L"http_proxy"),
        .all_proxy = first_set(L"all_proxy", L"ALL_PROXY"),
        .no_proxy = first_set(L"no_proxy", L"NO_PROXY"),
    };
}

bool is_followed_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(std::chrono::seconds limit) {
    auto count = limit.count();
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

std::optional<std::wstring> header_text(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

std::optional<std::uint64_t> parse_length(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

// Opens an asynchronous session with the client's settings: `proxy` is empty for the system's
// proxy settings, "-" for none, else the proxy's "host:port". Fails with the system's error.
std::expected<HINTERNET, DWORD> open_session(const std::string& proxy,
                                             WINHTTP_STATUS_CALLBACK callback) {
    HINTERNET session = nullptr;
    // No user agent of the program's own.
    if (proxy.empty()) {
        // The automatic proxy follows the system's settings (Windows 8.1 and later); the
        // older default proxy is the fallback.
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (session == nullptr) {
            session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        }
    } else if (proxy == "-") {
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else {
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, to_wide(proxy).c_str(),
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (session == nullptr) return std::unexpected(GetLastError());
    // No time limit on resolving, connecting, sending or receiving; the stall limit is the
    // client's own.
    WinHttpSetTimeouts(session, 0, 0, 0, 0);
    DWORD connections = connections_per_host;
    WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                     sizeof connections);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // HTTP/2 where the system offers it; without it requests go over HTTP/1.1.
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                WINHTTP_CALLBACK_FLAG_HANDLES |
                                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (WinHttpSetStatusCallback(session, callback, notifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD error = GetLastError();
        WinHttpCloseHandle(session);
        return std::unexpected(error);
    }
    return session;
}

// Bodies handed back by callers, kept for later responses: filling memory that is already
// the process's saves fresh pages for every large file. Every body in here was once held by
// a caller, so the bodies in use and kept together are never more than the most responses
// ever held at once.
class SpareBodies {
  public:
    void put(std::string body) {
        if (body.capacity() < reusable_body) return;
        body.clear();
        std::lock_guard lock{mutex_};
        if (spare_.size() < max_spare_bodies) spare_.push_back(std::move(body));
    }

    // The smallest spare that holds `size` bytes, else the largest one, else nothing.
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

// One request from the caller's point of view, across its redirects.
struct Transfer {
    std::string url;           // as requested: send and body errors name it
    std::string current_text;  // the URL asked for now: a redirect error names it
    HttpUrl current;
    std::optional<std::chrono::seconds> stall_timeout;
    Waiter<Result> waiter;
    std::size_t redirects = 0;
    HttpResponse response;

    void fire(Result result) {
        if (waiter) waiter(std::move(result));
    }
    void fail(HttpErrorKind kind, std::string cause) {
        fire(std::unexpected(HttpError{kind, kind == HttpErrorKind::redirect ? current_text : url,
                                       std::move(cause)}));
    }
};

struct Attempt;

// One notification of WinHTTP, as the client's thread receives it.
struct Event {
    Attempt* attempt;
    DWORD status;
    DWORD length;  // bytes read or ready to be read
    DWORD detail;  // the error of a request error, the flags of a secure failure
};

// Where WinHTTP's threads leave notifications and callers leave requests for the client's
// thread. It outlives the client while WinHTTP still holds requests that were given up:
// WinHTTP may report such a request closed only once its connection ends, and after the
// client is gone the notification itself frees it.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<Event> events;
    bool stopping = false;
    bool orphaned = false;  // the client's thread has ended; `orphans` are WinHTTP's now
    std::unordered_map<Attempt*, std::unique_ptr<Attempt>> orphans;
};

// One WinHTTP request, from its opening until WinHTTP reports its handle closed. A request
// that is given up (finished, failed, stalled, redirected) hands its transfer on at once and
// lives on only until then, since a read in flight still writes into its buffer.
struct Attempt {
    std::shared_ptr<Mailbox> mailbox;
    std::unique_ptr<Transfer> transfer;  // empty once given up
    std::string origin;                  // whose connection slot the attempt holds
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    bool closing = false;
    bool head_arrived = false;          // the head of the final response is in
    std::optional<std::string> follow;  // the redirect target, while its body is drained
    std::uint64_t drained = 0;
    std::optional<std::uint64_t> announced;
    DWORD certificate_flags = 0;
    Clock::time_point last_byte_at{};
    std::vector<char> buffer;

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (connect != nullptr) WinHttpCloseHandle(connect);
    }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // Only request handles carry a context; the session's and connections' notifications
    // are of no interest.
    if (context == 0) return;
    auto* attempt = reinterpret_cast<Attempt*>(context);
    Event event{attempt, status, length, 0};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info != nullptr) {
        event.detail = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr) {
        event.detail = *static_cast<DWORD*>(info);
    } else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE && info != nullptr) {
        event.length = *static_cast<DWORD*>(info);
    }
    const std::shared_ptr<Mailbox> mailbox = attempt->mailbox;
    std::unique_ptr<Attempt> orphan;
    {
        std::lock_guard lock{mailbox->mutex};
        if (!mailbox->orphaned) {
            mailbox->events.push_back(event);
            // Notified under the lock: once it is released the client may be gone.
            mailbox->wake.notify_one();
        } else if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            auto found = mailbox->orphans.find(attempt);
            if (found != mailbox->orphans.end()) {
                orphan = std::move(found->second);
                mailbox->orphans.erase(found);
            }
        }
    }
}

}  // namespace

struct HttpClient::Impl {
    // The session for each proxy choice, by open_session's key. Requests that may share a
    // connection always share a session. A proxy is a session's setting: WinHTTP under Wine
    // ignores one set on a request.
    std::map<std::string, HINTERNET> sessions;
    ProxyEnvironment proxies = read_proxy_environment();
    SpareBodies spares;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();

    // Owned by the client's thread.
    struct Origin {
        std::size_t running = 0;
        std::deque<std::unique_ptr<Transfer>> waiting;
    };
    std::map<std::string, Origin> origins;
    std::unordered_map<Attempt*, std::unique_ptr<Attempt>> attempts;
    bool shut_down = false;
    std::thread thread;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();

    void submit(std::unique_ptr<Transfer> transfer);
    void run();
    void enqueue(std::unique_ptr<Transfer> transfer);
    void start(std::unique_ptr<Transfer> transfer);
    void handle(const Event& event);
    void on_head(Attempt& attempt);
    void on_read(Attempt& attempt, DWORD length);
    void read_more(Attempt& attempt);
    void on_available(Attempt& attempt, DWORD available);
    bool make_room(Attempt& attempt, std::size_t more);
    void fail(Attempt& attempt, HttpErrorKind kind, std::string cause);
    void fail_with_code(Attempt& attempt, DWORD code);
    void follow(Attempt& attempt);
    std::unique_ptr<Transfer> give_up(Attempt& attempt);
    std::optional<Clock::time_point> fail_stalled(Clock::time_point now);
    void shut_down_all();
    void orphan_the_rest();
};

HttpClient::Impl::~Impl() {
    {
        std::lock_guard lock{mailbox->mutex};
        mailbox->stopping = true;
    }
    mailbox->wake.notify_all();
    // Completions are posted to their callers' executors, never run on the client's thread,
    // so the last handle is never dropped there and this join cannot be a self-join.
    if (thread.joinable()) thread.join();
    for (auto& [key, session] : sessions) WinHttpCloseHandle(session);
}

void HttpClient::Impl::submit(std::unique_ptr<Transfer> transfer) {
    std::unique_lock lock{mailbox->mutex};
    if (mailbox->stopping) {
        lock.unlock();
        transfer->fail(HttpErrorKind::send, "the HTTP client has shut down");
        return;
    }
    mailbox->incoming.push_back(std::move(transfer));
    mailbox->wake.notify_one();
}

void HttpClient::Impl::run() {
    schedule_as_batch_thread();
    std::vector<std::unique_ptr<Transfer>> new_transfers;
    std::vector<Event> new_events;
    std::optional<Clock::time_point> deadline;
    for (;;) {
        bool stop_now = false;
        {
            std::unique_lock lock{mailbox->mutex};
            auto ready = [&] {
                return !mailbox->incoming.empty() || !mailbox->events.empty() ||
                       (mailbox->stopping && !shut_down);
            };
            if (deadline) {
                mailbox->wake.wait_until(lock, *deadline, ready);
            } else {
                mailbox->wake.wait(lock, ready);
            }
            new_transfers.swap(mailbox->incoming);
            new_events.swap(mailbox->events);
            stop_now = mailbox->stopping && !shut_down;
        }
        if (stop_now) {
            shut_down = true;
            shut_down_all();
        }
        for (auto& transfer : new_transfers) enqueue(std::move(transfer));
        new_transfers.clear();
        for (const auto& event : new_events) handle(event);
        new_events.clear();
        if (shut_down) break;
        deadline = fail_stalled(Clock::now());
    }
    orphan_the_rest();
}

void HttpClient::Impl::shut_down_all() {
    for (auto& [key, origin] : origins) {
        for (auto& transfer : origin.waiting) {
            transfer->fail(HttpErrorKind::send, "the HTTP client has shut down");
        }
        origin.waiting.clear();
    }
    std::vector<Attempt*> running;
    for (auto& [raw, owned] : attempts) running.push_back(raw);
    for (Attempt* attempt : running) {
        fail(*attempt, HttpErrorKind::send, "the HTTP client has shut down");
    }
}

void HttpClient::Impl::orphan_the_rest() {
    std::lock_guard lock{mailbox->mutex};
    // Requests whose closing is already reported need no owner.
    for (const auto& event : mailbox->events) {
        if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) attempts.erase(event.attempt);
    }
    mailbox->events.clear();
    mailbox->orphaned = true;
    mailbox->orphans = std::move(attempts);
}

void HttpClient::Impl::enqueue(std::unique_ptr<Transfer> transfer) {
    if (shut_down) {
        transfer->fail(HttpErrorKind::send, "the HTTP client has shut down");
        return;
    }
    Origin& origin = origins[transfer->current.origin()];
    if (origin.running < connections_per_host) {
        start(std::move(transfer));
    } else {
        origin.waiting.push_back(std::move(transfer));
    }
}

void HttpClient::Impl::start(std::unique_ptr<Transfer> transfer) {
    auto owned = std::make_unique<Attempt>();
    Attempt& attempt = *owned;
    attempt.mailbox = mailbox;
    attempt.transfer = std::move(transfer);
    attempt.origin = attempt.transfer->current.origin();
    attempt.last_byte_at = Clock::now();
    ++origins[attempt.origin].running;
    attempts.emplace(&attempt, std::move(owned));
    const HttpUrl& url = attempt.transfer->current;

    auto proxy = choose_proxy(proxies, url);
    if (!proxy) {
        fail(attempt, HttpErrorKind::send, std::move(proxy.error()));
        return;
    }
    const std::string key = proxy->kind == ProxyChoice::Kind::system   ? ""
                            : proxy->kind == ProxyChoice::Kind::direct ? "-"
                                                                       : proxy->server;
    auto session = sessions.find(key);
    if (session == sessions.end()) {
        auto opened = open_session(key, &on_status);
        if (!opened) {
            fail_with_code(attempt, opened.error());
            return;
        }
        session = sessions.emplace(key, *opened).first;
    }
    attempt.connect = WinHttpConnect(session->second, to_wide(url.host).c_str(), url.port, 0);
    if (attempt.connect == nullptr) {
        fail_with_code(attempt, GetLastError());
        return;
    }
    // The target is sent as it stands: file names arrive percent-encoded already.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    LPCWSTR accept_any[] = {L"*/*", nullptr};
    attempt.request = WinHttpOpenRequest(attempt.connect, L"GET", to_wide(url.target).c_str(),
                                         nullptr, WINHTTP_NO_REFERER, accept_any, flags);
    if (attempt.request == nullptr) {
        fail_with_code(attempt, GetLastError());
        return;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&attempt);
    WinHttpSetOption(attempt.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // Redirects are followed here, to count them, refuse downgrades and name the URL that
    // redirected; cookies are not kept between requests.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(attempt.request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    if (!proxy->username.empty()) {
        std::wstring user = to_wide(proxy->username);
        std::wstring password = to_wide(proxy->password);
        WinHttpSetOption(attempt.request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                         static_cast<DWORD>(user.size()));
        WinHttpSetOption(attempt.request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                         static_cast<DWORD>(password.size()));
    }
    if (!WinHttpSendRequest(attempt.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
        fail_with_code(attempt, GetLastError());
    }
}

void HttpClient::Impl::handle(const Event& event) {
    auto found = attempts.find(event.attempt);
    if (found == attempts.end()) return;
    Attempt& attempt = *found->second;
    if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        attempts.erase(found);
        return;
    }
    if (event.status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        attempt.certificate_flags = event.detail;
        return;
    }
    // Anything still in flight when the request was given up is of no interest.
    if (attempt.closing) return;
    switch (event.status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(attempt.request, nullptr)) {
                fail_with_code(attempt, GetLastError());
            }
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            on_head(attempt);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            on_available(attempt, event.length);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            on_read(attempt, event.length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            fail_with_code(attempt, event.detail);
            break;
        default:
            break;
    }
}

void HttpClient::Impl::on_head(Attempt& attempt) {
    attempt.last_byte_at = Clock::now();
    Transfer& transfer = *attempt.transfer;
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(attempt.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (is_followed_redirect(status)) {
        if (auto location = header_text(attempt.request, WINHTTP_QUERY_LOCATION)) {
            if (transfer.redirects >= max_redirects) {
                fail(attempt, HttpErrorKind::redirect, "too many redirects");
                return;
            }
            std::string target = resolve_url_reference(transfer.current_text, to_utf8(*location));
            auto parsed = parse_http_url(target);
            if (!parsed) {
                const std::string scheme = target.substr(0, target.find(':'));
                fail(attempt, HttpErrorKind::redirect,
                     parsed.error() == "URL scheme is not allowed"
                         ? "protocol \"" + scheme + "\" not supported"
                         : parsed.error());
                return;
            }
            if (transfer.current.scheme == "https" && parsed->scheme == "http") {
                fail(attempt, HttpErrorKind::redirect,
                     "redirect from https to http refused: the connection would not be "
                     "encrypted");
                return;
            }
            attempt.follow = std::move(target);
            read_more(attempt);
            return;
        }
    }
    attempt.head_arrived = true;
    transfer.response.status = static_cast<long>(status);
    if (auto type = header_text(attempt.request, WINHTTP_QUERY_CONTENT_TYPE)) {
        transfer.response.content_type = to_utf8(*type);
    }
    // A length only counts where it describes the body: not with a transfer coding, and not
    // for the statuses that never have a body.
    const bool bodiless = status == 204 || status == 304;
    if (!bodiless && !header_text(attempt.request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
        if (auto length = header_text(attempt.request, WINHTTP_QUERY_CONTENT_LENGTH)) {
            attempt.announced = parse_length(*length);
        }
    }
    if (attempt.announced && *attempt.announced > 0) {
        const auto announced =
            static_cast<std::size_t>(std::min<std::uint64_t>(*attempt.announced, SIZE_MAX));
        auto& body = transfer.response.body;
        if (announced >= reusable_body) {
            if (auto spare = spares.take(announced)) body = std::move(*spare);
        }
        if (!make_room(attempt, std::min(announced, first_reserve))) return;
    }
    read_more(attempt);
}

// Asks how many bytes can be read at once; the reply then reads that many. Reading more than
// is at hand can block the calling thread until it all arrives (under Wine).
void HttpClient::Impl::read_more(Attempt& attempt) {
    if (!WinHttpQueryDataAvailable(attempt.request, nullptr)) {
        fail_with_code(attempt, GetLastError());
    }
}

void HttpClient::Impl::on_available(Attempt& attempt, DWORD available) {
    if (available == 0) {
        on_read(attempt, 0);
        return;
    }
    if (attempt.buffer.empty()) {
        std::size_t size = read_size;
        if (attempt.announced) {
            size = static_cast<std::size_t>(
                std::clamp<std::uint64_t>(*attempt.announced, min_read_size, read_size));
        }
        try {
            attempt.buffer.resize(size);
        } catch (const std::bad_alloc&) {
            fail(attempt, attempt.head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                 "out of memory");
            return;
        }
    }
    const auto size = std::min<std::size_t>(available, attempt.buffer.size());
    if (!WinHttpReadData(attempt.request, attempt.buffer.data(), static_cast<DWORD>(size),
                         nullptr)) {
        fail_with_code(attempt, GetLastError());
    }
}

void HttpClient::Impl::on_read(Attempt& attempt, DWORD length) {
    auto& body = attempt.transfer->response.body;
    if (length == 0) {
        if (attempt.follow) {
            follow(attempt);
        } else if (attempt.announced && body.size() < *attempt.announced) {
            // WinHTTP reports a connection closed early as the end of the body.
            fail(attempt, HttpErrorKind::body,
                 "transfer closed with " + std::to_string(*attempt.announced - body.size()) +
                     " bytes remaining to read");
        } else {
            if (auto transfer = give_up(attempt)) transfer->fire(std::move(transfer->response));
        }
        return;
    }
    attempt.last_byte_at = Clock::now();
    if (attempt.follow) {
        attempt.drained += length;
        if (attempt.drained > max_drained) {
            follow(attempt);
        } else {
            read_more(attempt);
        }
        return;
    }
    if (!make_room(attempt, length)) return;
    body.append(attempt.buffer.data(), length);
    read_more(attempt);
}

// Makes room in the body for `more` bytes beyond those it holds; fails the request and
// returns false when that memory cannot be had.
bool HttpClient::Impl::make_room(Attempt& attempt, std::size_t more) {
    auto& body = attempt.transfer->response.body;
    const std::size_t needed = body.size() + more;
    if (needed <= body.capacity()) return true;
    // A limit on the memory that bodies may hold at once belongs here: past it the request
    // fails with a body error that says so.
    std::size_t target = body.size() + std::max(body.size() / 2, min_growth);
    if (attempt.announced && *attempt.announced >= needed) {
        target = static_cast<std::size_t>(std::min<std::uint64_t>(target, *attempt.announced));
    }
    target = std::max(target, needed);
    try {
        // A fresh string takes exactly the capacity asked for; growing in place would at
        // least double it.
        std::string grown;
        grown.reserve(target);
        grown.append(body);
        body.swap(grown);
    } catch (const std::bad_alloc&) {
        fail(attempt, attempt.head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
             "out of memory");
        return false;
    }
    return true;
}

void HttpClient::Impl::fail(Attempt& attempt, HttpErrorKind kind, std::string cause) {
    if (auto transfer = give_up(attempt)) transfer->fail(kind, std::move(cause));
}

void HttpClient::Impl::fail_with_code(Attempt& attempt, DWORD code) {
    const HttpErrorKind kind = attempt.head_arrived ? HttpErrorKind::body : HttpErrorKind::send;
    const HttpUrl& url = attempt.transfer->current;
    std::string cause;
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            cause = "could not resolve host: " + url.host;
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            cause = "failed to connect to " + url.host + " port " + std::to_string(url.port) +
                    ": " + os_error_text(static_cast<int>(code));
            break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            if (auto problem = certificate_problem_text(attempt.certificate_flags);
                !problem.empty()) {
                cause = "SSL certificate problem: " + problem + " (os error " +
                        std::to_string(code) + ")";
            } else {
                cause = os_error_text(static_cast<int>(code));
            }
            break;
        default:
            cause = os_error_text(static_cast<int>(code));
            break;
    }
    fail(attempt, kind, std::move(cause));
}

void HttpClient::Impl::follow(Attempt& attempt) {
    std::string target = std::move(*attempt.follow);
    auto transfer = give_up(attempt);
    if (!transfer) return;
    // Checked when the redirect was read.
    transfer->current = *parse_http_url(target);
    transfer->current_text = std::move(target);
    ++transfer->redirects;
    enqueue(std::move(transfer));
}

// Takes the transfer out of `attempt` (empty when it was given up before), frees its
// connection slot for the next waiter and closes the request; WinHTTP's report of the
// closing ends the attempt.
std::unique_ptr<Transfer> HttpClient::Impl::give_up(Attempt& attempt) {
    if (attempt.closing) return nullptr;
    attempt.closing = true;
    std::unique_ptr<Transfer> transfer = std::move(attempt.transfer);
    Origin& origin = origins[attempt.origin];
    --origin.running;
    if (!origin.waiting.empty() && !shut_down) {
        auto next = std::move(origin.waiting.front());
        origin.waiting.pop_front();
        start(std::move(next));
    }
    if (attempt.request != nullptr) {
        WinHttpCloseHandle(attempt.request);
    } else {
        attempts.erase(&attempt);
    }
    return transfer;
}

std::optional<Clock::time_point> HttpClient::Impl::fail_stalled(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    std::vector<Attempt*> stalled;
    for (auto& [raw, attempt] : attempts) {
        if (attempt->closing || !attempt->transfer->stall_timeout) continue;
        const auto due = attempt->last_byte_at + *attempt->transfer->stall_timeout;
        if (due <= now) {
            stalled.push_back(raw);
        } else if (!next || due < *next) {
            next = due;
        }
    }
    for (Attempt* attempt : stalled) {
        const auto limit = *attempt->transfer->stall_timeout;
        fail(*attempt, attempt->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
             "no data received for " + seconds_text(limit));
    }
    return next;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create() {
    auto impl = std::make_unique<Impl>();
    // The session for the system's settings is opened at once: if WinHTTP cannot be set up
    // at all, this is where it shows.
    auto session = open_session("", &on_status);
    if (!session) {
        return std::unexpected("Failed to initialise the HTTP client: " +
                               os_error_text(static_cast<int>(session.error())));
    }
    impl->sessions.emplace("", *session);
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
    auto parsed = parse_http_url(url);
    if (!parsed) {
        co_return std::unexpected(
            HttpError{HttpErrorKind::builder, std::move(url), std::move(parsed.error())});
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->current = std::move(*parsed);
    transfer->current_text = url;
    transfer->url = std::move(url);
    transfer->stall_timeout = options.stall_timeout;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [this, &transfer](auto handler) {
            transfer->waiter = Waiter<Result>{std::move(handler)};
            impl_->submit(std::move(transfer));
        },
        asio::use_awaitable);
}

}  // namespace tarnwick
