// The HTTP client on WinHTTP: the transfer core (support/transfer_core.hpp) over
// asynchronous sessions (one per proxy choice, so in practice one connection pool). The
// core's thread starts requests, reads their heads and follows redirects itself (WinHTTP's
// own following is off, so that the core counts them, refuses downgrades and names the URL
// that redirected), and alone closes request handles; bodies are read on WinHTTP's threads
// (platform/windows/winhttp_request.cpp). Only WinHTTP's calls are here; the core decides.
#include "support/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/windows/http_url.hpp"
#include "platform/windows/proxy_environment.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winhttp_errors.hpp"
#include "platform/windows/winhttp_request.hpp"
#include "platform/windows/winhttp_session.hpp"
#include "support/environment.hpp"
#include "support/open_files.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"
#include "support/transfer_core.hpp"

namespace tarnwick {

namespace {

// The largest response head the client takes: WinHTTP's own default, set on every session
// so that the client's check of its own (see on_head) counts against the same number.
constexpr DWORD most_head_bytes = DWORD{64} << 10;
// The receives that carried a head may have carried the start of its body too: the client's
// own check leaves this much room beyond `most_head_bytes`.
constexpr std::uint64_t head_receive_slack = std::uint64_t{64} << 10;

// WinINet's code for a connection reset, which WinHTTP may report too.
constexpr DWORD connection_reset = 12031;
// The security layer's SEC_E_INTERNAL_ERROR: Wine's WinHTTP reports so, now and then, a
// read on a TLS connection that the server closed just as the request went out.
constexpr DWORD tls_layer_failed = 0x80090304;

// How a failure code of WinHTTP's (or of the socket under it) counts.
FailureClass class_of(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return FailureClass::unresolved;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return FailureClass::no_connection;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case connection_reset:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case tls_layer_failed:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return FailureClass::connection_ended;
        default:
            return FailureClass::lasting;
    }
}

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

// A Location read against the URL that redirected, as the client sends it.
std::expected<std::string, std::string> resolve_location(std::string_view from,
                                                         std::string_view location) {
    std::string target = resolve_url_reference(from, location);
    auto parsed = parse_http_url(target);
    if (parsed) return target;
    if (parsed.error().kind == UrlErrorKind::unsupported_scheme) {
        return std::unexpected("protocol \"" + target.substr(0, target.find(':')) +
                               "\" not supported");
    }
    return std::unexpected(std::move(parsed.error().text));
}

class WinHttpBackend final : public TransferBackend {
  public:
    explicit WinHttpBackend(ConnectionLimits limits) : limits_(limits) {}
    ~WinHttpBackend() override {
        for (auto& [key, session] : sessions_) WinHttpCloseHandle(session);
    }

    // Opens the session for the system's settings at once: if WinHTTP cannot be set up at
    // all, this is where it shows. Fails with the system's error.
    std::expected<void, DWORD> open() {
        auto session = open_session("", &on_status, limits_.per_origin, most_head_bytes);
        if (!session) return std::unexpected(session.error());
        sessions_.emplace("", *session);
        return {};
    }

    std::expected<std::unique_ptr<Exchange>, HttpError> prepare(
        const std::string& url, const RequestOptions& options) override;
    std::optional<LibraryFailure> start(Exchange& exchange) override;
    void release(Exchange& exchange) override;

    void resume(Exchange& exchange) override {
        WinHttpRequest* request = static_cast<WinHttpExchange&>(exchange).request;
        if (request != nullptr) pump_body(*request);
    }

    void step() override {
        std::vector<Event> events;
        {
            std::lock_guard lock{mailbox_->mutex};
            events.swap(mailbox_->events);
        }
        for (const auto& event : events) handle(event);
    }

    void wait(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        std::unique_lock lock{mailbox_->mutex};
        const auto ready = [&] { return mailbox_->woken || !mailbox_->events.empty(); };
        if (deadline) {
            mailbox_->wake.wait_until(lock, *deadline, ready);
        } else {
            mailbox_->wake.wait(lock, ready);
        }
        mailbox_->woken = false;
    }

    void wake() override {
        std::lock_guard lock{mailbox_->mutex};
        mailbox_->woken = true;
        mailbox_->wake.notify_one();
    }

    std::optional<std::uint64_t> received(Exchange& exchange) override {
        WinHttpRequest* request = static_cast<WinHttpExchange&>(exchange).request;
        if (request == nullptr) return std::nullopt;
        return request->bytes_received.load();
    }

    void thread_started() override { schedule_as_batch_thread(); }

    void thread_ending() override {
        std::lock_guard lock{mailbox_->mutex};
        // Requests whose closing is already reported need no owner.
        for (const auto& event : mailbox_->events) {
            if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
                requests_.erase(event.request);
            }
        }
        mailbox_->events.clear();
        mailbox_->orphaned = true;
        mailbox_->orphans = std::move(requests_);
    }

  private:
    void handle(const Event& event);
    void on_head(WinHttpRequest& request);
    void on_body_end(WinHttpRequest& request, const Event& event);
    void fail_with_code(WinHttpRequest& request, DWORD code);
    LibraryFailure failure(const WinHttpRequest& request, DWORD code) const;
    ResponseHead read_head(WinHttpRequest& request, DWORD status) const;

    ConnectionLimits limits_;
    // The session for each proxy choice, by open_session's key. Requests that may share a
    // connection always share a session. A proxy is a session's setting: WinHTTP under Wine
    // ignores one set on a request.
    std::map<std::string, HINTERNET> sessions_;
    ProxyEnvironment proxies_ = read_proxy_environment();
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    // Owned by the client's thread.
    std::unordered_map<WinHttpRequest*, std::unique_ptr<WinHttpRequest>> requests_;
};

std::expected<std::unique_ptr<Exchange>, HttpError> WinHttpBackend::prepare(
    const std::string& url, const RequestOptions& options) {
    auto parsed = parse_http_url(url);
    if (!parsed) {
        return std::unexpected(
            HttpError{HttpErrorKind::builder, url, std::move(parsed.error().text)});
    }
    auto range = range_request(options);
    if (!range) {
        return std::unexpected(HttpError{HttpErrorKind::builder, url, std::move(range.error())});
    }
    auto exchange = std::make_unique<WinHttpExchange>();
    exchange->origin = parsed->origin();
    exchange->current = std::move(*parsed);
    exchange->current_text = url;
    if (*range) {
        exchange->headers = L"Range: bytes=" + wide((*range)->bytes) + L"\r\n";
        if ((*range)->if_range)
            exchange->headers += L"If-Range: " + wide(*(*range)->if_range) + L"\r\n";
    }
    return std::unique_ptr<Exchange>{std::move(exchange)};
}

std::optional<LibraryFailure> WinHttpBackend::start(Exchange& base) {
    auto& exchange = static_cast<WinHttpExchange&>(base);
    auto owned = std::make_unique<WinHttpRequest>();
    WinHttpRequest& request = *owned;
    request.mailbox = mailbox_;
    request.exchange = &exchange;
    exchange.request = &request;
    requests_.emplace(&request, std::move(owned));
    // WinHTTP waits for no connection of the client's: the client lets in no more than a
    // server's share of connections.
    core().under_way(exchange);
    const HttpUrl& url = exchange.current;

    auto proxy = choose_proxy(proxies_, url);
    if (!proxy) return LibraryFailure{std::move(proxy.error())};
    const std::string key = proxy->kind == ProxyChoice::Kind::system   ? ""
                            : proxy->kind == ProxyChoice::Kind::direct ? "-"
                                                                       : proxy->server;
    auto session = sessions_.find(key);
    if (session == sessions_.end()) {
        auto opened = open_session(key, &on_status, limits_.per_origin, most_head_bytes);
        if (!opened) return failure(request, opened.error());
        session = sessions_.emplace(key, *opened).first;
    }
    request.connect = WinHttpConnect(session->second, wide(url.host).c_str(), url.port, 0);
    if (request.connect == nullptr) return failure(request, GetLastError());
    // The target is sent as it stands: file names arrive percent-encoded already.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    LPCWSTR accept_any[] = {L"*/*", nullptr};
    request.request = WinHttpOpenRequest(request.connect, L"GET", wide(url.target).c_str(), nullptr,
                                         WINHTTP_NO_REFERER, accept_any, flags);
    if (request.request == nullptr) return failure(request, GetLastError());
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&request);
    WinHttpSetOption(request.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // Redirects are followed by the core; cookies are not kept between requests.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    if (!proxy->username.empty()) {
        std::wstring user = wide(proxy->username);
        std::wstring password = wide(proxy->password);
        WinHttpSetOption(request.request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                         static_cast<DWORD>(user.size()));
        WinHttpSetOption(request.request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                         static_cast<DWORD>(password.size()));
    }
    const std::wstring& headers = exchange.headers;
    if (!WinHttpSendRequest(
            request.request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
        return failure(request, GetLastError());
    }
    return std::nullopt;
}

void WinHttpBackend::release(Exchange& base) {
    auto& exchange = static_cast<WinHttpExchange&>(base);
    WinHttpRequest* request = std::exchange(exchange.request, nullptr);
    if (request == nullptr) return;
    {
        std::lock_guard lock{request->mutex};
        request->closing = true;
        request->exchange = nullptr;
    }
    // WinHTTP's report of the closing ends the request; one never opened ends here.
    if (request->request != nullptr) {
        WinHttpCloseHandle(request->request);
    } else {
        requests_.erase(request);
    }
}

void WinHttpBackend::handle(const Event& event) {
    auto found = requests_.find(event.request);
    if (found == requests_.end()) return;
    WinHttpRequest& request = *found->second;
    if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        requests_.erase(found);
        return;
    }
    if (event.status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        request.certificate_flags = event.detail;
        return;
    }
    // Anything still in flight when the request was released is of no interest.
    if (request.closing) return;
    if (event.end != BodyEnd::none) {
        on_body_end(request, event);
        return;
    }
    switch (event.status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(request.request, nullptr)) {
                fail_with_code(request, GetLastError());
            }
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            on_head(request);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            fail_with_code(request, event.detail);
            break;
        default:
            break;
    }
}

void WinHttpBackend::on_head(WinHttpRequest& request) {
    WinHttpExchange& exchange = *request.exchange;
    // Windows fails a head over the limit itself (12182). Wine takes a head of any size,
    // cutting its long lines short without a word, and reports the bytes it read for it as
    // one receive: a head that came with far more bytes than the limit is one the client
    // does not take either.
    if (request.bytes_received.load() > most_head_bytes + head_receive_slack) {
        core().ended(exchange, LibraryFailure{std::string{header_too_large}});
        return;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (is_followed_redirect(status)) {
        if (auto location = header_text(request.request, WINHTTP_QUERY_LOCATION)) {
            exchange.redirect_from = exchange.current_text;
            auto target = redirect_target(exchange.current_text, narrow(*location),
                                          exchange.redirects, &resolve_location);
            if (!target) {
                exchange.abort(HttpErrorKind::redirect, std::move(target.error()));
                core().ended(exchange, std::nullopt);
                return;
            }
            request.follow = std::move(*target);
            pump_body(request);
            return;
        }
    }
    const ResponseHead head = read_head(request, status);
    std::optional<std::string> content_type;
    if (auto type = header_text(request.request, WINHTTP_QUERY_CONTENT_TYPE)) {
        content_type = narrow(*type);
    }
    if (!exchange.final_head(head, std::move(content_type))) {
        core().ended(exchange, std::nullopt);
        return;
    }
    pump_body(request);
}

ResponseHead WinHttpBackend::read_head(WinHttpRequest& request, DWORD status) const {
    ResponseHead head;
    head.status = static_cast<long>(status);
    // A length only counts where it describes the body: not with a transfer coding, and not
    // for the statuses that never have a body.
    const bool bodiless = status == 204 || status == 304;
    if (!bodiless && !header_text(request.request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
        if (auto length = header_text(request.request, WINHTTP_QUERY_CONTENT_LENGTH)) {
            request.announced = parse_length(*length);
        }
    }
    head.content_length = request.announced;
    if (auto range = header_text(request.request, WINHTTP_QUERY_CONTENT_RANGE)) {
        head.content_range = narrow(*range);
    }
    auto validator = header_text(request.request, WINHTTP_QUERY_ETAG);
    if (!validator) validator = header_text(request.request, WINHTTP_QUERY_LAST_MODIFIED);
    if (validator) head.validator = narrow(*validator);
    if (auto caching = header_text(request.request, WINHTTP_QUERY_CACHE_CONTROL)) {
        head.cache_control = narrow(*caching);
    }
    if (auto pause = header_text(request.request, WINHTTP_QUERY_RETRY_AFTER)) {
        head.retry_after = narrow(*pause);
    }
    return head;
}

void WinHttpBackend::on_body_end(WinHttpRequest& request, const Event& event) {
    WinHttpExchange& exchange = *request.exchange;
    switch (event.end) {
        case BodyEnd::complete:
            if (request.announced && exchange.received < *request.announced) {
                // WinHTTP reports a connection closed early as the end of the body.
                LibraryFailure cut{short_body_cause(*request.announced - exchange.received),
                                   FailureClass::connection_ended};
                cut.answer_began = true;
                core().ended(exchange, std::move(cut));
            } else {
                core().ended(exchange, std::nullopt);
            }
            break;
        case BodyEnd::follow: {
            // Checked when the redirect was read.
            exchange.current = *parse_http_url(*request.follow);
            exchange.current_text = std::move(*request.follow);
            core().followed(exchange, exchange.current.origin());
            break;
        }
        case BodyEnd::aborted:
            core().ended(exchange, std::nullopt);
            break;
        case BodyEnd::failed:
        case BodyEnd::none:
            fail_with_code(request, event.detail);
            break;
    }
}

void WinHttpBackend::fail_with_code(WinHttpRequest& request, DWORD code) {
    core().ended(*request.exchange, failure(request, code));
}

LibraryFailure WinHttpBackend::failure(const WinHttpRequest& request, DWORD code) const {
    const HttpUrl& url = request.exchange->current;
    LibraryFailure failure;
    failure.what = class_of(code);
    failure.reused_connection = request.request != nullptr && !request.new_connection.load();
    failure.answer_began = request.bytes_received.load() > 0 || request.follow.has_value();
    switch (code) {
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
            failure.cause = std::string{header_too_large};
            break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            failure.cause = "could not resolve host: " + url.host;
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            failure.cause = "failed to connect to " + url.host + " port " +
                            std::to_string(url.port) + ": " + os_error_text(static_cast<int>(code));
            break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            if (auto problem = certificate_problem_text(request.certificate_flags);
                !problem.empty()) {
                failure.cause = "SSL certificate problem: " + problem + " (os error " +
                                std::to_string(code) + ")";
            } else {
                failure.cause = os_error_text(static_cast<int>(code));
            }
            break;
        default:
            failure.cause = os_error_text(static_cast<int>(code));
            break;
    }
    return failure;
}

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    std::shared_ptr<MemoryBudget> budget) {
    const ConnectionLimits limits = connection_limits(open_file_limit());
    auto backend = std::make_unique<WinHttpBackend>(limits);
    if (auto opened = backend->open(); !opened) {
        return std::unexpected("Failed to initialise the HTTP client: " +
                               os_error_text(static_cast<int>(opened.error())));
    }
    return make_http_client(std::move(backend), std::move(budget), limits);
}

}  // namespace tarnwick
