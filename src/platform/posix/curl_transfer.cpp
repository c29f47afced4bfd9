// A libcurl easy transfer as the client makes it: its options, and the callbacks through
// which libcurl reports its head, its body and its connection to the transfer core.
#include "platform/posix/curl_transfer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/posix/curl_messages.hpp"
#include "support/host_name.hpp"
#include "support/transfer_core.hpp"
#include "support/transfer_rules.hpp"

namespace tarnwick {

namespace {

// libcurl gives up connecting after 300 seconds unless told otherwise; the longest limit it
// accepts stands for "none".
constexpr long no_connect_limit_ms = INT_MAX;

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

// Notes the end of a response head: whether a redirect is pending (and may be followed),
// and when the final head is complete, hands it to the exchange. False, with the transfer
// aborted, when it must end here.
bool end_of_head(CurlTransfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;  // an interim head; the real one follows
    if (transfer.first_head) {
        // The first head comes from the origin itself, and tells whether it multiplexes.
        long version = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &version);
        transfer.core->multiplexed(transfer, version >= CURL_HTTP_VERSION_2_0);
    }
    transfer.first_head = false;
    if (is_followed_redirect(status) && transfer.location_seen) {
        char* current = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
        transfer.redirect_from = current != nullptr ? current : transfer.url;
        long followed = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &followed);
        const auto target = redirect_target(
            transfer.redirect_from, transfer.location, static_cast<std::size_t>(followed),
            [](std::string_view from, std::string_view location) {
                return url_to_send(header_value(location), std::string{from});
            });
        // libcurl follows it on its own.
        return target || transfer.abort(HttpErrorKind::redirect, std::move(target.error()));
    }
    transfer.head.status = status;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0) transfer.head.content_length = static_cast<std::uint64_t>(announced);
    char* content_type = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_TYPE, &content_type);
    return transfer.final_head(transfer.head, content_type != nullptr
                                                  ? std::optional<std::string>{content_type}
                                                  : std::nullopt);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line{data, length};
    transfer.saw(length);
    // Lines after the final head are trailers; they change nothing here.
    if (transfer.head_arrived) return length;
    try {
        if (line.starts_with("HTTP/")) {
            transfer.location_seen = false;
            transfer.location.clear();
            transfer.redirect_from.clear();
            transfer.head = {};
        } else if (starts_with_ci(line, "content-range:")) {
            transfer.head.content_range = header_value(line.substr(14));
        } else if (starts_with_ci(line, "etag:")) {
            transfer.head.validator = header_value(line.substr(5));
        } else if (starts_with_ci(line, "last-modified:")) {
            if (!transfer.head.validator) transfer.head.validator = header_value(line.substr(14));
        } else if (starts_with_ci(line, "cache-control:")) {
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
        transfer.abort(transfer.head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                       "out of memory");
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    const std::size_t length = size * count;
    // libcurl keeps the block, reads no more of this transfer (over HTTP/2 the stream's
    // window closes too) and hands the block again once curl_easy_pause lets it go on.
    // What libcurl kept while paused is handed over whole as it goes on: pausing again part
    // way would make it copy the rest once more at every turn.
    if (!transfer.resuming && !transfer.may_receive()) return CURL_WRITEFUNC_PAUSE;
    if (!transfer.deliver(std::string_view{data, length})) return 0;  // libcurl ends it
    return length;
}

// Opens the sockets of new connections itself, to keep the system's reason when it cannot
// (too many open files, say), which libcurl reports only as a failure to connect.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    transfer.core->under_way(transfer);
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
    auto& transfer = *static_cast<CurlTransfer*>(user);
    transfer.core->under_way(transfer);
    return 0;
}

// A connection may outlive the request that opened it; the registry outlives them all.
int close_socket(void* sockets, curl_socket_t socket) {
    static_cast<ConnectionSockets*>(sockets)->closed(socket);
    return ::close(socket);
}

int on_connection_ready(void* user, char*, char*, int, int local_port) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    transfer.local_port = local_port;
    transfer.core->under_way(transfer);
    return CURL_PREREQFUNC_OK;
}

}  // namespace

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

CurlTransfer::~CurlTransfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
}

void CurlTransfer::restart() {
    first_head = true;
    location_seen = false;
    location.clear();
    head = {};
    error_buffer[0] = '\0';
}

std::expected<std::unique_ptr<CurlTransfer>, HttpError> make_curl_transfer(
    const std::string& url, const RequestOptions& options, const CertificateLocations& certificates,
    ConnectionSockets& sockets, TransferCore& core) {
    const auto builder_error = [&](std::string cause) {
        return std::unexpected(HttpError{HttpErrorKind::builder, url, std::move(cause)});
    };
    auto sent = url_to_send(url);
    if (!sent) return builder_error(std::move(sent.error()));
    auto range = range_request(options);
    if (!range) return builder_error(std::move(range.error()));
    auto transfer = std::make_unique<CurlTransfer>();
    transfer->sent_url = std::move(*sent);
    transfer->origin = origin_of(transfer->sent_url);
    transfer->sockets = &sockets;
    transfer->core = &core;
    if (*range && (*range)->if_range) {
        transfer->headers =
            curl_slist_append(nullptr, ("If-Range: " + *(*range)->if_range).c_str());
        if (transfer->headers == nullptr) return builder_error("out of memory");
    }
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) return builder_error("could not create a request");
    CURL* easy = transfer->easy;
    void* self = static_cast<void*>(transfer.get());
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    // Everything left out keeps libcurl's defaults: GET, "Accept: */*" and no user agent,
    // no compression, HTTP/2 over TLS with multiplexing, proxies from the environment, and
    // certificates checked against the system's store.
    set(CURLOPT_URL, transfer->sent_url.c_str());
    set(CURLOPT_PRIVATE, self);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, never to plain http: the headers catch such a redirect first, with a
    // cause that says why; this holds should one slip past them.
    set(CURLOPT_REDIR_PROTOCOLS_STR, starts_with_ci(url, "https:") ? "https" : "http,https");
    // Over HTTP/2 a request waits for a connection it can share instead of opening its own.
    set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(most_redirects));
    set(CURLOPT_CONNECTTIMEOUT_MS, no_connect_limit_ms);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_ERRORBUFFER, transfer->error_buffer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, self);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, self);
    set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(CURLOPT_OPENSOCKETDATA, self);
    set(CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&sockets));
    set(CURLOPT_RESOLVER_START_FUNCTION, &on_resolver_start);
    set(CURLOPT_RESOLVER_START_DATA, self);
    set(CURLOPT_PREREQFUNCTION, &on_connection_ready);
    set(CURLOPT_PREREQDATA, self);
    if (*range) set(CURLOPT_RANGE, (*range)->bytes.c_str());
    if (transfer->headers != nullptr) set(CURLOPT_HTTPHEADER, transfer->headers);
    if (certificates.file) set(CURLOPT_CAINFO, certificates.file->c_str());
    if (certificates.dir) set(CURLOPT_CAPATH, certificates.dir->c_str());
    if (!ok) return builder_error("could not configure the request");
    return transfer;
}

}  // namespace tarnwick
