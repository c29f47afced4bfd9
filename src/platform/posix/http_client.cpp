// The HTTP client on libcurl: the transfer core (support/transfer_core.hpp) over one multi
// handle (one connection pool, DNS cache and CA store), which the core's thread drives with
// curl_multi_perform and curl_multi_poll. Only libcurl's calls are here; the core decides.
#include "support/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/posix/connection_sockets.hpp"
#include "platform/posix/curl_messages.hpp"
#include "platform/posix/curl_transfer.hpp"
#include "support/open_files.hpp"
#include "support/os_error.hpp"
#include "support/runtime.hpp"
#include "support/transfer_core.hpp"

namespace tarnwick {

namespace {

// How long the thread sleeps when nothing is due; a new request wakes it at once.
constexpr auto idle_poll = std::chrono::seconds{60};
// libcurl 7.88 can leave HTTP/2 data it has already read from the socket unprocessed until
// its next call, while the socket itself stays quiet; with transfers in flight the loop
// therefore never sleeps longer than this.
constexpr auto busy_poll = std::chrono::milliseconds{50};

// How a failure code of libcurl's counts.
FailureClass class_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return FailureClass::unresolved;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
            return FailureClass::no_connection;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return FailureClass::connection_ended;
        default:
            return FailureClass::lasting;
    }
}

class CurlBackend final : public TransferBackend {
  public:
    ~CurlBackend() override {
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }

    // Fails with the reason when libcurl cannot be set up.
    std::expected<void, std::string> open(ConnectionLimits limits);

    std::expected<std::unique_ptr<Exchange>, HttpError> prepare(
        const std::string& url, const RequestOptions& options) override {
        auto transfer = make_curl_transfer(url, options, certificates_, sockets_, core());
        if (!transfer) return std::unexpected(std::move(transfer.error()));
        return std::unique_ptr<Exchange>{std::move(*transfer)};
    }

    std::optional<LibraryFailure> start(Exchange& exchange) override {
        auto& transfer = static_cast<CurlTransfer&>(exchange);
        transfer.restart();
        const CURLMcode code = curl_multi_add_handle(multi_, transfer.easy);
        if (code != CURLM_OK) return LibraryFailure{clean_curl_message(curl_multi_strerror(code))};
        transfer.in_multi = true;
        ++in_libcurl_;
        return std::nullopt;
    }

    void release(Exchange& exchange) override {
        auto& transfer = static_cast<CurlTransfer&>(exchange);
        if (!transfer.in_multi) return;  // it failed to start
        curl_multi_remove_handle(multi_, transfer.easy);
        transfer.in_multi = false;
        --in_libcurl_;
    }

    void resume(Exchange& exchange) override {
        // Hands over what libcurl kept at once, inside this call.
        auto& transfer = static_cast<CurlTransfer&>(exchange);
        transfer.resuming = true;
        curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
        transfer.resuming = false;
    }

    void step() override {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            void* user = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
            auto& transfer = *static_cast<CurlTransfer*>(user);
            // The message does not outlive the handle's removal.
            const CURLcode result = message->data.result;
            core().ended(transfer, result == CURLE_OK ? std::nullopt
                                                      : std::optional{failure(transfer, result)});
        }
    }

    void wait(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        // libcurl's own timers are honoured by curl_multi_poll itself; only the stall limits
        // need a deadline of their own.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            in_libcurl_ == 0 ? std::chrono::milliseconds{idle_poll} : busy_poll);
        if (deadline) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            wait = std::clamp(due, std::chrono::milliseconds{0}, wait);
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    void wake() override { curl_multi_wakeup(multi_); }

    std::optional<std::uint64_t> received(Exchange& exchange) override {
        return sockets_.bytes_received(static_cast<CurlTransfer&>(exchange).local_port);
    }

    void thread_started() override {
        // A peer that closes its end makes a write raise SIGPIPE in the writing thread;
        // blocked here, the write fails with EPIPE instead of ending the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        schedule_as_batch_thread();
    }

  private:
    LibraryFailure failure(CurlTransfer& transfer, CURLcode code);

    CURLM* multi_ = nullptr;
    CertificateLocations certificates_ = certificate_locations();
    ConnectionSockets sockets_;
    std::size_t in_libcurl_ = 0;
};

std::expected<void, std::string> CurlBackend::open(ConnectionLimits limits) {
    // libcurl's global set-up runs once per process and is never undone: other clients may
    // come later, and the process's end releases it anyway.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(clean_curl_message(curl_easy_strerror(global)));
    multi_ = curl_multi_init();
    if (multi_ == nullptr)
        return std::unexpected(std::string{"could not create a connection pool"});
    // libcurl wakes its poll through a socket pair of its own, and carries on without one
    // when the pair cannot be made (too many open files, say): every request would then
    // wait out the idle poll. The system's reason comes from making such a pair here.
    if (curl_multi_wakeup(multi_) != CURLM_OK) {
        std::string reason = "could not create its wake-up channel";
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            reason = os_error_text(errno);
        } else {
            ::close(pair[0]);
            ::close(pair[1]);
        }
        return std::unexpected(std::move(reason));
    }
    // Every connection holds an open file; requests beyond the limits wait inside the core,
    // or inside libcurl until a connection is free, instead of failing for want of
    // descriptors at a large --count.
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(limits.in_all));
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(limits.in_all));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limits.per_origin));
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS,
                      static_cast<long>(streams_per_connection));
    return {};
}

LibraryFailure CurlBackend::failure(CurlTransfer& transfer, CURLcode code) {
    LibraryFailure failure;
    failure.what = class_of(code);
    std::string& cause = failure.cause;
    cause = transfer.error_buffer[0] != '\0' ? clean_curl_message(transfer.error_buffer)
                                             : clean_curl_message(curl_easy_strerror(code));
    if (code == CURLE_COULDNT_CONNECT) {
        // The generic "Couldn't connect to server" hides why; the system's reason says it.
        long os_error = transfer.socket_error;
        if (os_error == 0) curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &os_error);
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
        const char* file = certificates_.file ? certificates_.file->c_str() : nullptr;
#if LIBCURL_VERSION_NUM >= 0x075400
        if (file == nullptr) curl_easy_getinfo(transfer.easy, CURLINFO_CAINFO, &file);
#endif
        if (file != nullptr) {
            const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int probe = held < 0 ? -1 : ::open(file, O_RDONLY | O_CLOEXEC);
            if (probe < 0) cause += ": " + os_error_text(errno);
            if (probe >= 0) ::close(probe);
            if (held >= 0) ::close(held);
        }
    }
    if (code == CURLE_OUT_OF_MEMORY && !transfer.head_arrived) {
        // libcurl takes a header line of over 100 KiB (or a head of over 300 KiB) for
        // memory it will not spend, and says "out of memory".
        cause = std::string{header_too_large};
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        failure.redirect = true;
        cause = std::string{too_many_redirects};
    } else if (!transfer.redirect_from.empty() && !transfer.head_arrived &&
               (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)) {
        // The target named by the last response could not be used.
        failure.redirect = true;
    }
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    failure.reused_connection = connects == 0;
    failure.answer_began = !transfer.redirect_from.empty();
    return failure;
}

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    std::shared_ptr<MemoryBudget> budget) {
    const ConnectionLimits limits = connection_limits(open_file_limit());
    auto backend = std::make_unique<CurlBackend>();
    if (auto opened = backend->open(limits); !opened) {
        return std::unexpected("Failed to initialise the HTTP client: " + opened.error());
    }
    return make_http_client(std::move(backend), std::move(budget), limits);
}

}  // namespace tarnwick
