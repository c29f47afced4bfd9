// The HTTP client on WinHTTP: asynchronous sessions (one per proxy choice, so in practice one
// connection pool) whose notifications go to one thread of the client's own. That thread
// starts requests, reads their heads, follows redirects, keeps the stall limits and the
// per-host connection cap, and alone closes request handles; bodies are read on WinHTTP's own
// threads under the request's lock, so no handle is used after it was closed. A request's
// waiter is completed on the waiter's own executor. A streamed body's receiver is called
// where the body is read: its head on the client's thread, its blocks on WinHTTP's threads
// under the request's lock, so one call at a time, in order, and none once the transfer
// has ended.
#include "support/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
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
#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_errors.hpp"
#include "platform/windows/winhttp_session.hpp"
#include "support/environment.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"
#include "support/transfer_rules.hpp"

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
// The largest response head the client takes: WinHTTP's own default, set on every session
// so that the client's check of its own (see on_head) counts against the same number.
constexpr DWORD most_head_bytes = DWORD{64} << 10;
// The receives that carried a head may have carried the start of its body too: the client's
// own check leaves this much room beyond `most_head_bytes`.
constexpr std::uint64_t head_receive_slack = std::uint64_t{64} << 10;
// How often a request goes again when a reused connection ended before it was taken.
constexpr int most_resends = 3;

// A proxy variable's value; unset and empty alike give nothing, as curl reads them.
std::optional<std::string> proxy_variable(const char* name) {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> first_set(const char* name, const char* other) {
    auto value = proxy_variable(name);
    return value ? value : proxy_variable(other);
}

ProxyEnvironment read_proxy_environment() {
    return ProxyEnvironment{
        .https_proxy = first_set("https_proxy", "HTTPS_PROXY"),
        .http_proxy = proxy_variable("http_proxy"),
        .all_proxy = first_set("all_proxy", "ALL_PROXY"),
        .no_proxy = first_set("no_proxy", "NO_PROXY"),
    };
}

bool is_followed_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(std::chrono::seconds limit) {
    auto count = limit.count();
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// WinINet's code for a connection reset, which WinHTTP may report too.
constexpr DWORD connection_reset = 12031;

// The security layer's SEC_E_INTERNAL_ERROR: Wine's WinHTTP reports so, now and then, a
// read on a TLS connection that the server closed just as the request went out.
constexpr DWORD tls_layer_failed = 0x80090304;

// Whether `code` says the connection ended before any answer came: closed in order, cut or
// reset, as a server that ends a kept connection (after its request quota, or when it has
// been idle a while) does just as a request is sent on it.
bool is_connection_ended(DWORD code) {
    return code == ERROR_WINHTTP_CONNECTION_ERROR || code == connection_reset ||
           code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == tls_layer_failed;
}

// Whether a failure with the system's `code` may well pass on another attempt: the connection
// could not be made, was cut or went silent. A name that does not resolve or a certificate
// that is not trusted stays as it is, however often it is asked.
bool is_transient_code(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case connection_reset:
        case ERROR_WINHTTP_TIMEOUT:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        // The socket's own errors, as a read may report them.
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// A header value that the client sends as it stands: nothing in it may end the line.
bool is_sendable_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// The extra request headers that `options` asks for, as WinHTTP takes them; fails with the
// cause when a value could change the request itself.
std::expected<std::wstring, std::string> extra_headers(const RequestOptions& options) {
    std::wstring headers;
    if (options.range_from) {
        headers += L"Range: bytes=" + std::to_wstring(*options.range_from) + L"-";
        if (options.range_to) headers += std::to_wstring(*options.range_to);
        headers += L"\r\n";
    }
    if (options.if_range) {
        // The validator comes from a file on disk: a line break in it must not smuggle in a
        // header of its own.
        if (!is_sendable_header_value(*options.if_range)) {
            return std::unexpected("the If-Range value holds a control character");
        }
        headers += L"If-Range: " + wide(*options.if_range) + L"\r\n";
    }
    return headers;
}

// One request from the caller's point of view, across its redirects.
struct Transfer {
    std::string url;           // as requested: send and body errors name it
    std::string current_text;  // the URL asked for now: a redirect error names it
    HttpUrl current;
    std::optional<std::chrono::seconds> stall_timeout;
    std::wstring headers;  // sent with every request of the transfer, redirects included
    Waiter<Result> waiter;
    std::size_t redirects = 0;
    int resends = 0;  // times it went again after a reused connection ended before taking it
    HttpResponse response;
    std::optional<BodySink> sink;  // where a streamed body goes; empty: into `response`

    void fire(Result result) {
        if (waiter) waiter(std::move(result));
    }
    void fail(HttpErrorKind kind, std::string cause, bool transient = false,
              bool unresolved = false) {
        // The body and its share of the budget go before the waiter hears of the failure:
        // the waiter's side may look at the budget at once.
        response = {};
        fire(std::unexpected(HttpError{kind, kind == HttpErrorKind::redirect ? current_text : url,
                                       std::move(cause), transient, unresolved}));
    }
};

struct Attempt;

// How the reading of a body ended, as WinHTTP's threads report it to the client's thread.
enum class BodyEnd { none, complete, failed, out_of_memory, over_budget, follow, stopped };

// One notification of WinHTTP, or the end of a body, as the client's thread receives it.
struct Event {
    Attempt* attempt;
    DWORD status;
    DWORD detail;  // the error of a request error or failed read, the flags of a secure failure
    BodyEnd end = BodyEnd::none;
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
    bool halted = false;    // the run was stopped: every request fails
    bool orphaned = false;  // the client's thread has ended; `orphans` are WinHTTP's now
    std::unordered_map<Attempt*, std::unique_ptr<Attempt>> orphans;
};

// One WinHTTP request, from its opening until WinHTTP reports its handle closed. A request
// that is given up (finished, failed, stalled, redirected) hands its transfer on at once and
// lives on only until then, since a read in flight still writes into its buffer.
struct Attempt {
    std::shared_ptr<Mailbox> mailbox;
    // Once the body is read, WinHTTP's threads read it on (see pump_body); this guards
    // `closing`, `transfer` and every call on `request` from then on.
    std::mutex mutex;
    std::unique_ptr<Transfer> transfer;  // empty once given up
    std::string origin;                  // whose connection slot the attempt holds
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    bool closing = false;
    bool head_arrived = false;          // the head of the final response is in
    std::optional<std::string> follow;  // the redirect target, while its body is drained
    std::uint64_t drained = 0;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;  // bytes of the final response's body so far
    DWORD certificate_flags = 0;
    std::atomic<Clock::rep> last_byte_at{0};  // ticks of `Clock`
    // Set on WinHTTP's threads, read on the client's: bytes the connection received for the
    // request, as WinHTTP counts each receive; and whether WinHTTP began a connection of its
    // own for it (one it did not begin is one that served an earlier request).
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<bool> new_connection{false};
    std::vector<char> buffer;

    void touch() { last_byte_at = Clock::now().time_since_epoch().count(); }
    Clock::time_point last_byte() const {
        return Clock::time_point{Clock::duration{last_byte_at.load()}};
    }

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (connect != nullptr) WinHttpCloseHandle(connect);
    }
};

// Hands `event` to the client's thread; dropped once the client is gone (only the closing
// of a request matters then, which on_status handles itself).
void post(Mailbox& mailbox, const Event& event) {
    std::lock_guard lock{mailbox.mutex};
    if (mailbox.orphaned) return;
    mailbox.events.push_back(event);
    // Notified under the lock: once it is released the client may be gone.
    mailbox.wake.notify_one();
}

// Makes room in the body for `more` bytes beyond those it holds; false when that memory
// cannot be had.
// What kept a body from growing.
enum class Room { made, no_memory, over_budget };

// Makes room in the body for `more` bytes, growing ahead of what has arrived by a bounded
// step (never past an announced length the body keeps to) and within the memory budget.
Room make_room(Attempt& attempt, std::size_t more) {
    auto& response = attempt.transfer->response;
    auto& body = response.body;
    const std::size_t needed = body.size() + more;
    if (needed <= body.capacity()) return Room::made;
    std::size_t target = body.size() + std::max(body.size() / 2, min_growth);
    if (attempt.announced && *attempt.announced >= needed) {
        target = static_cast<std::size_t>(std::min<std::uint64_t>(target, *attempt.announced));
    }
    target = std::max(target, needed);
    auto& lease = response.body_memory;
    const auto granted = lease.hold(needed, std::max<std::uint64_t>(target, lease.held()));
    if (!granted) return Room::over_budget;
    target = std::max(needed, static_cast<std::size_t>(std::min<std::uint64_t>(target, *granted)));
    try {
        // A fresh string takes exactly the capacity asked for; growing in place would at
        // least double it.
        std::string grown;
        grown.reserve(target);
        grown.append(body);
        body.swap(grown);
    } catch (const std::bad_alloc&) {
        return Room::no_memory;
    }
    return Room::made;
}

// Hands one block of a streamed body to its receiver: `none` while it wants more. Nothing
// the receiver throws may cross into WinHTTP's thread.
BodyEnd hand_over(BodySink& sink, std::string_view block) {
    try {
        if (!sink.data || sink.data(block)) return BodyEnd::none;
    } catch (const std::bad_alloc&) {
        return BodyEnd::out_of_memory;
    } catch (...) {
    }
    return BodyEnd::stopped;
}

struct Completion {
    DWORD status;  // data available or read complete
    DWORD length;
};

// The attempt whose body the calling thread reads, and a completion that a call made by
// that reading delivered at once, on the same thread.
thread_local Attempt* pumping = nullptr;
thread_local std::optional<Completion> delivered;

// Reads the body of `attempt` on the calling thread, from `first` on (from the start when
// empty), until a call goes on asynchronously or the body ends; the end goes to the client's
// thread. Running this on WinHTTP's own threads saves two thread switches per chunk.
// Never asks for more than is at hand: under Wine a read of more can block until it arrives.
void pump_body(Attempt& attempt, std::optional<Completion> first) {
    if (pumping == &attempt) {
        delivered = first;  // a completion inside one of the calls below: taken up there
        return;
    }
    BodyEnd end = BodyEnd::none;
    DWORD error = 0;
    {
        std::lock_guard lock{attempt.mutex};
        if (attempt.closing) return;
        // Another request's reading that this thread is inside of, should WinHTTP ever
        // complete that one's call here.
        Attempt* const outer = pumping;
        const std::optional<Completion> outer_delivered = delivered;
        pumping = &attempt;
        std::optional<Completion> next = first;
        for (;;) {
            delivered.reset();
            if (!next) {
                if (!WinHttpQueryDataAvailable(attempt.request, nullptr)) {
                    end = BodyEnd::failed;
                    error = GetLastError();
                    break;
                }
            } else if (next->length == 0) {
                end = attempt.follow ? BodyEnd::follow : BodyEnd::complete;
                break;
            } else if (next->status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
                if (attempt.buffer.empty()) {
                    // A redirect's body is dropped: a small buffer will do.
                    std::size_t size = attempt.follow ? min_read_size : read_size;
                    if (attempt.announced) {
                        size = static_cast<std::size_t>(std::clamp<std::uint64_t>(
                            *attempt.announced, min_read_size, read_size));
                    }
                    try {
                        attempt.buffer.resize(size);
                    } catch (const std::bad_alloc&) {
                        end = BodyEnd::out_of_memory;
                        break;
                    }
                }
                const auto size = std::min<std::size_t>(next->length, attempt.buffer.size());
                if (!WinHttpReadData(attempt.request, attempt.buffer.data(),
                                     static_cast<DWORD>(size), nullptr)) {
                    end = BodyEnd::failed;
                    error = GetLastError();
                    break;
                }
            } else {
                attempt.touch();
                if (attempt.follow) {
                    attempt.drained += next->length;
                    if (attempt.drained > max_drained) {
                        end = BodyEnd::follow;
                        break;
                    }
                } else if (attempt.transfer->sink) {
                    attempt.received += next->length;
                    end = hand_over(*attempt.transfer->sink,
                                    std::string_view{attempt.buffer.data(), next->length});
                    if (end != BodyEnd::none) break;
                } else if (const auto room = make_room(attempt, next->length); room == Room::made) {
                    attempt.transfer->response.body.append(attempt.buffer.data(), next->length);
                    attempt.received += next->length;
                } else {
                    end = room == Room::over_budget ? BodyEnd::over_budget : BodyEnd::out_of_memory;
                    break;
                }
                next.reset();
                continue;
            }
            if (!delivered) break;  // the call completes later, on another thread
            next = delivered;
        }
        pumping = outer;
        delivered = outer_delivered;
    }
    if (end != BodyEnd::none) post(*attempt.mailbox, Event{&attempt, 0, error, end});
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // Only request handles carry a context; the session's and connections' notifications
    // are of no interest.
    if (context == 0) return;
    auto* attempt = reinterpret_cast<Attempt*>(context);
    // Windows reports every receive of the connection, a head's too, and a byte that arrives
    // is a byte however little of a line or a record it makes. These come on whatever thread
    // receives, possibly inside a read that holds the request's lock: atomics only.
    if (status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED) {
        const DWORD received = info != nullptr ? *static_cast<DWORD*>(info) : 0;
        if (received > 0) {
            attempt->bytes_received += received;
            attempt->touch();
        }
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER) {
        attempt->new_connection = true;
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
        pump_body(*attempt, Completion{status, info != nullptr ? *static_cast<DWORD*>(info) : 0});
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
        pump_body(*attempt, Completion{status, length});
        return;
    }
    Event event{attempt, status, 0};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info != nullptr) {
        event.detail = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr) {
        event.detail = *static_cast<DWORD*>(info);
    }
    if (status != WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        post(*attempt->mailbox, event);
        return;
    }
    const std::shared_ptr<Mailbox> mailbox = attempt->mailbox;
    std::unique_ptr<Attempt> orphan;
    {
        std::lock_guard lock{mailbox->mutex};
        if (!mailbox->orphaned) {
            mailbox->events.push_back(event);
            mailbox->wake.notify_one();
        } else if (auto found = mailbox->orphans.find(attempt); found != mailbox->orphans.end()) {
            orphan = std::move(found->second);
            mailbox->orphans.erase(found);
        }
    }
}

}  // namespace

struct SystemClient {
    // The session for each proxy choice, by open_session's key. Requests that may share a
    // connection always share a session. A proxy is a session's setting: WinHTTP under Wine
    // ignores one set on a request.
    std::map<std::string, HINTERNET> sessions;
    ProxyEnvironment proxies = read_proxy_environment();
    std::shared_ptr<MemoryBudget> budget;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();

    // Owned by the client's thread.
    struct Origin {
        std::size_t running = 0;
        std::deque<std::unique_ptr<Transfer>> waiting;
    };
    std::map<std::string, Origin> origins;
    std::unordered_map<Attempt*, std::unique_ptr<Attempt>> attempts;
    bool shut_down = false;
    bool halted = false;  // every request held was failed for a stop; new ones fail at once
    std::thread thread;

    SystemClient() = default;
    SystemClient(const SystemClient&) = delete;
    SystemClient& operator=(const SystemClient&) = delete;
    ~SystemClient();

    void submit(std::unique_ptr<Transfer> transfer);
    asio::awaitable<Result> run_transfer(std::unique_ptr<Transfer> transfer);
    void run();
    void enqueue(std::unique_ptr<Transfer> transfer);
    void start(std::unique_ptr<Transfer> transfer);
    void handle(const Event& event);
    void on_head(Attempt& attempt);
    void on_body_end(Attempt& attempt, const Event& event);
    void fail(Attempt& attempt, HttpErrorKind kind, std::string cause, bool transient = false,
              bool unresolved = false);
    void fail_with_code(Attempt& attempt, DWORD code);
    bool hand_head(Attempt& attempt, long status);
    void follow(Attempt& attempt);
    std::unique_ptr<Transfer> give_up(Attempt& attempt, bool send_again = false);
    bool was_never_taken(const Attempt& attempt, DWORD code) const;
    std::optional<Clock::time_point> fail_stalled(Clock::time_point now);
    void halt();
    void shut_down_all(const std::string& cause);
    void orphan_the_rest();
};

SystemClient::~SystemClient() {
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

void SystemClient::submit(std::unique_ptr<Transfer> transfer) {
    std::unique_lock lock{mailbox->mutex};
    if (mailbox->stopping || mailbox->halted) {
        const bool shut = mailbox->stopping;
        lock.unlock();
        transfer->fail(HttpErrorKind::send,
                       shut ? "the HTTP client has shut down" : std::string{client_stopped});
        return;
    }
    mailbox->incoming.push_back(std::move(transfer));
    mailbox->wake.notify_one();
}

void SystemClient::run() {
    schedule_as_batch_thread();
    std::vector<std::unique_ptr<Transfer>> new_transfers;
    std::vector<Event> new_events;
    std::optional<Clock::time_point> deadline;
    for (;;) {
        bool stop_now = false;
        bool halt_now = false;
        {
            std::unique_lock lock{mailbox->mutex};
            auto ready = [&] {
                return !mailbox->incoming.empty() || !mailbox->events.empty() ||
                       (mailbox->stopping && !shut_down) || (mailbox->halted && !halted);
            };
            if (deadline) {
                mailbox->wake.wait_until(lock, *deadline, ready);
            } else {
                mailbox->wake.wait(lock, ready);
            }
            new_transfers.swap(mailbox->incoming);
            new_events.swap(mailbox->events);
            stop_now = mailbox->stopping && !shut_down;
            halt_now = mailbox->halted && !halted;
        }
        if (halt_now) {
            halted = true;
            shut_down_all(std::string{client_stopped});
        }
        if (stop_now) {
            shut_down = true;
            shut_down_all("the HTTP client has shut down");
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

// Fails every request held; closing a request's handle ends whatever WinHTTP does for it.
void SystemClient::shut_down_all(const std::string& cause) {
    for (auto& [key, origin] : origins) {
        for (auto& transfer : origin.waiting) transfer->fail(HttpErrorKind::send, cause);
        origin.waiting.clear();
    }
    std::vector<Attempt*> running;
    for (auto& [raw, owned] : attempts) running.push_back(raw);
    for (Attempt* attempt : running) {
        fail(*attempt, attempt->head_arrived ? HttpErrorKind::body : HttpErrorKind::send, cause);
    }
}

void SystemClient::halt() {
    {
        std::lock_guard lock{mailbox->mutex};
        mailbox->halted = true;
    }
    mailbox->wake.notify_all();
}

void SystemClient::orphan_the_rest() {
    std::lock_guard lock{mailbox->mutex};
    // Requests whose closing is already reported need no owner.
    for (const auto& event : mailbox->events) {
        if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) attempts.erase(event.attempt);
    }
    mailbox->events.clear();
    mailbox->orphaned = true;
    mailbox->orphans = std::move(attempts);
}

void SystemClient::enqueue(std::unique_ptr<Transfer> transfer) {
    if (shut_down || halted) {
        transfer->fail(HttpErrorKind::send,
                       shut_down ? "the HTTP client has shut down" : std::string{client_stopped});
        return;
    }
    Origin& origin = origins[transfer->current.origin()];
    if (origin.running < connections_per_host) {
        start(std::move(transfer));
    } else {
        origin.waiting.push_back(std::move(transfer));
    }
}

void SystemClient::start(std::unique_ptr<Transfer> transfer) {
    auto owned = std::make_unique<Attempt>();
    Attempt& attempt = *owned;
    attempt.mailbox = mailbox;
    attempt.transfer = std::move(transfer);
    attempt.origin = attempt.transfer->current.origin();
    attempt.touch();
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
        auto opened = open_session(key, &on_status, connections_per_host, most_head_bytes);
        if (!opened) {
            fail_with_code(attempt, opened.error());
            return;
        }
        session = sessions.emplace(key, *opened).first;
    }
    attempt.connect = WinHttpConnect(session->second, wide(url.host).c_str(), url.port, 0);
    if (attempt.connect == nullptr) {
        fail_with_code(attempt, GetLastError());
        return;
    }
    // The target is sent as it stands: file names arrive percent-encoded already.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    LPCWSTR accept_any[] = {L"*/*", nullptr};
    attempt.request = WinHttpOpenRequest(attempt.connect, L"GET", wide(url.target).c_str(), nullptr,
                                         WINHTTP_NO_REFERER, accept_any, flags);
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
        std::wstring user = wide(proxy->username);
        std::wstring password = wide(proxy->password);
        WinHttpSetOption(attempt.request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                         static_cast<DWORD>(user.size()));
        WinHttpSetOption(attempt.request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                         static_cast<DWORD>(password.size()));
    }
    const std::wstring& headers = attempt.transfer->headers;
    if (!WinHttpSendRequest(
            attempt.request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
        fail_with_code(attempt, GetLastError());
    }
}

void SystemClient::handle(const Event& event) {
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
    if (event.end != BodyEnd::none) {
        on_body_end(attempt, event);
        return;
    }
    switch (event.status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(attempt.request, nullptr)) {
                fail_with_code(attempt, GetLastError());
            }
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            on_head(attempt);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            fail_with_code(attempt, event.detail);
            break;
        default:
            break;
    }
}

void SystemClient::on_head(Attempt& attempt) {
    attempt.touch();
    Transfer& transfer = *attempt.transfer;
    // Windows fails a head over the limit itself (12182). Wine takes a head of any size,
    // cutting its long lines short without a word, and reports the bytes it read for it as
    // one receive: a head that came with far more bytes than the limit is one the client
    // does not take either.
    if (attempt.bytes_received.load() > most_head_bytes + head_receive_slack) {
        fail(attempt, HttpErrorKind::send, std::string{header_too_large});
        return;
    }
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
            std::string target = resolve_url_reference(transfer.current_text, narrow(*location));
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
                // Once on https, never to plain http: the manifest carries every digest.
                fail(attempt, HttpErrorKind::redirect, "redirect from https to plain http refused");
                return;
            }
            attempt.follow = std::move(target);
            pump_body(attempt, std::nullopt);
            return;
        }
    }
    attempt.head_arrived = true;
    transfer.response.status = static_cast<long>(status);
    if (auto type = header_text(attempt.request, WINHTTP_QUERY_CONTENT_TYPE)) {
        transfer.response.content_type = narrow(*type);
    }
    if (auto pause = header_text(attempt.request, WINHTTP_QUERY_RETRY_AFTER)) {
        transfer.response.retry_after = narrow(*pause);
    }
    // A length only counts where it describes the body: not with a transfer coding, and not
    // for the statuses that never have a body.
    const bool bodiless = status == 204 || status == 304;
    if (!bodiless && !header_text(attempt.request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
        if (auto length = header_text(attempt.request, WINHTTP_QUERY_CONTENT_LENGTH)) {
            attempt.announced = parse_length(*length);
        }
    }
    if (transfer.sink) {
        // A streamed body is the receiver's to keep: no memory of the client's is set aside.
        if (!hand_head(attempt, static_cast<long>(status))) {
            fail(attempt, HttpErrorKind::body, std::string{receiver_stopped});
            return;
        }
        pump_body(attempt, std::nullopt);
        return;
    }
    if (attempt.announced && *attempt.announced > 0) {
        const auto announced =
            static_cast<std::size_t>(std::min<std::uint64_t>(*attempt.announced, SIZE_MAX));
        auto& lease = transfer.response.body_memory;
        // A body announced larger than the whole budget can never be held.
        if (lease.budget() != nullptr && *attempt.announced > lease.budget()->limit()) {
            fail(attempt, HttpErrorKind::body, over_memory_limit(lease.budget()->limit()));
            return;
        }
        switch (make_room(attempt, std::min(announced, first_reserve))) {
            case Room::made:
                break;
            case Room::no_memory:
                fail(attempt, HttpErrorKind::body, "out of memory");
                return;
            case Room::over_budget:
                fail(attempt, HttpErrorKind::body, over_memory_limit(lease.budget()->limit()));
                return;
        }
    }
    pump_body(attempt, std::nullopt);
}

void SystemClient::on_body_end(Attempt& attempt, const Event& event) {
    switch (event.end) {
        case BodyEnd::complete:
            if (attempt.announced && attempt.received < *attempt.announced) {
                // WinHTTP reports a connection closed early as the end of the body.
                fail(attempt, HttpErrorKind::body,
                     "transfer closed with " +
                         std::to_string(*attempt.announced - attempt.received) +
                         " bytes remaining to read",
                     true);
            } else if (auto transfer = give_up(attempt)) {
                transfer->fire(std::move(transfer->response));
            }
            break;
        case BodyEnd::follow:
            follow(attempt);
            break;
        case BodyEnd::out_of_memory:
            fail(attempt, attempt.head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                 "out of memory");
            break;
        case BodyEnd::over_budget:
            fail(attempt, HttpErrorKind::body,
                 over_memory_limit(attempt.transfer->response.body_memory.budget()->limit()));
            break;
        case BodyEnd::stopped:
            fail(attempt, HttpErrorKind::body, std::string{receiver_stopped});
            break;
        case BodyEnd::failed:
        case BodyEnd::none:
            fail_with_code(attempt, event.detail);
            break;
    }
}

void SystemClient::fail(Attempt& attempt, HttpErrorKind kind, std::string cause,
                            bool transient, bool unresolved) {
    if (auto transfer = give_up(attempt)) {
        transfer->fail(kind, std::move(cause), transient, unresolved);
    }
}

void SystemClient::fail_with_code(Attempt& attempt, DWORD code) {
    if (was_never_taken(attempt, code)) {
        give_up(attempt, true);
        return;
    }
    const HttpErrorKind kind = attempt.head_arrived ? HttpErrorKind::body : HttpErrorKind::send;
    const HttpUrl& url = attempt.transfer->current;
    std::string cause;
    switch (code) {
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
            cause = std::string{header_too_large};
            break;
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
    fail(attempt, kind, std::move(cause), is_transient_code(code),
         code == ERROR_WINHTTP_NAME_NOT_RESOLVED);
}

// Hands the final response's head to the transfer's receiver; false when it wants no body.
bool SystemClient::hand_head(Attempt& attempt, long status) {
    BodySink& sink = *attempt.transfer->sink;
    if (!sink.head) return true;
    ResponseHead head;
    head.status = status;
    head.content_length = attempt.announced;
    if (auto range = header_text(attempt.request, WINHTTP_QUERY_CONTENT_RANGE)) {
        head.content_range = narrow(*range);
    }
    auto validator = header_text(attempt.request, WINHTTP_QUERY_ETAG);
    if (!validator) validator = header_text(attempt.request, WINHTTP_QUERY_LAST_MODIFIED);
    if (validator) head.validator = narrow(*validator);
    if (auto caching = header_text(attempt.request, WINHTTP_QUERY_CACHE_CONTROL)) {
        head.cache_control = narrow(*caching);
    }
    head.retry_after = attempt.transfer->response.retry_after;
    try {
        return sink.head(head);
    } catch (...) {
        return false;
    }
}

void SystemClient::follow(Attempt& attempt) {
    std::string target = std::move(*attempt.follow);
    auto transfer = give_up(attempt);
    if (!transfer) return;
    // Checked when the redirect was read.
    transfer->current = *parse_http_url(target);
    transfer->current_text = std::move(target);
    ++transfer->redirects;
    enqueue(std::move(transfer));
}

// A server ends a kept connection after a number of requests (nginx: 1,000), or once it
// has been idle a while; a request sent on it just then is never taken, and no byte of an
// answer arrives. Such a request goes again on another connection, as if nothing happened.
// A connection opened for the request itself that fails so is a real failure.
bool SystemClient::was_never_taken(const Attempt& attempt, DWORD code) const {
    return !shut_down && !halted && attempt.transfer && attempt.request != nullptr &&
           is_connection_ended(code) && !attempt.head_arrived && !attempt.follow &&
           attempt.bytes_received.load() == 0 && !attempt.new_connection.load() &&
           attempt.transfer->resends < most_resends;
}

// Takes the transfer out of `attempt` (empty when it was given up before), frees its
// connection slot for the next waiter and closes the request; WinHTTP's report of the
// closing ends the attempt. With `send_again` the transfer itself takes the slot again at
// once, ahead of those waiting, and nothing is returned.
std::unique_ptr<Transfer> SystemClient::give_up(Attempt& attempt, bool send_again) {
    std::unique_ptr<Transfer> transfer;
    {
        std::lock_guard lock{attempt.mutex};
        if (attempt.closing) return nullptr;
        attempt.closing = true;
        transfer = std::move(attempt.transfer);
    }
    Origin& origin = origins[attempt.origin];
    --origin.running;
    if (send_again && transfer) {
        ++transfer->resends;
        origin.waiting.push_front(std::move(transfer));
    }
    if (!origin.waiting.empty() && !shut_down && !halted) {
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

std::optional<Clock::time_point> SystemClient::fail_stalled(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    std::vector<Attempt*> stalled;
    for (auto& [raw, attempt] : attempts) {
        if (attempt->closing || !attempt->transfer->stall_timeout) continue;
        const auto due = attempt->last_byte() + *attempt->transfer->stall_timeout;
        if (due <= now) {
            stalled.push_back(raw);
        } else if (!next || due < *next) {
            next = due;
        }
    }
    for (Attempt* attempt : stalled) {
        const auto limit = *attempt->transfer->stall_timeout;
        fail(*attempt, attempt->head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
             "no data received for " + seconds_text(limit), true);
    }
    return next;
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
    auto impl = std::make_unique<SystemClient>();
    impl->budget = std::move(budget);
    // The session for the system's settings is opened at once: if WinHTTP cannot be set up
    // at all, this is where it shows.
    auto session = open_session("", &on_status, connections_per_host, most_head_bytes);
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
    return std::shared_ptr<HttpClient>(new SystemHttpClient(std::move(impl)));
}


namespace {

// The transfer for a request of `url` with `options`; a builder error when it cannot be sent.
std::expected<std::unique_ptr<Transfer>, HttpError> new_transfer(std::string url,
                                                                 const RequestOptions& options) {
    auto parsed = parse_http_url(url);
    if (!parsed) {
        return std::unexpected(
            HttpError{HttpErrorKind::builder, std::move(url), std::move(parsed.error())});
    }
    auto headers = extra_headers(options);
    if (!headers) {
        return std::unexpected(
            HttpError{HttpErrorKind::builder, std::move(url), std::move(headers.error())});
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->current = std::move(*parsed);
    transfer->current_text = url;
    transfer->url = std::move(url);
    transfer->stall_timeout = options.stall_timeout;
    transfer->headers = std::move(*headers);
    return transfer;
}

}  // namespace

asio::awaitable<Result> SystemClient::run_transfer(std::unique_ptr<Transfer> transfer) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [this, &transfer](auto handler) {
            transfer->waiter = Waiter<Result>{std::move(handler)};
            submit(std::move(transfer));
        },
        asio::use_awaitable);
}

asio::awaitable<std::expected<HttpResponse, HttpError>> SystemHttpClient::get(std::string url,
                                                                        RequestOptions options) {
    auto transfer = new_transfer(std::move(url), options);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    (*transfer)->response.body_memory = MemoryLease{impl_->budget};
    co_return co_await impl_->run_transfer(std::move(*transfer));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> SystemHttpClient::stream(std::string url,
                                                                           BodySink sink,
                                                                           RequestOptions options) {
    auto transfer = new_transfer(std::move(url), options);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    (*transfer)->sink = std::move(sink);
    co_return co_await impl_->run_transfer(std::move(*transfer));
}

}  // namespace tarnwick
