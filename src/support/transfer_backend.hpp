#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "support/exchange.hpp"
#include "support/http_client.hpp"
#include "support/transfer_rules.hpp"

namespace tarnwick {

class TransferCore;

// What the transfer core asks of a platform's HTTP library: libcurl on POSIX
// (platform/posix/curl_backend.cpp), WinHTTP on Windows (platform/windows/winhttp_backend.cpp).
// A backend holds only the library's calls and what they need; every decision (admission,
// redirects, resends, stalls, bodies and their memory, errors) is the core's.
//
// Every call but `prepare` and `wake` comes from the client's thread. The backend reports
// back on that thread through the core (TransferCore::ended, ::followed, ::under_way and
// ::multiplexed) and through the exchange itself (Exchange::final_head, ::deliver).
class TransferBackend {
  public:
    virtual ~TransferBackend() = default;

    // The core that this backend reports to; called once, before any other call.
    void attach(TransferCore& core) { core_ = &core; }

    // An exchange for a GET of `url` with `options`, ready to start; a builder error when
    // the URL or the request cannot be made (its cause as the platform's parser says it,
    // or range_request's). Called on the caller's thread.
    virtual std::expected<std::unique_ptr<Exchange>, HttpError> prepare(
        const std::string& url, const RequestOptions& options) = 0;

    // Hands the exchange's request to the library; the cause when it could not be started.
    // Called again for a resend, once `release` took the earlier one back.
    virtual std::optional<LibraryFailure> start(Exchange& exchange) = 0;

    // Takes the exchange's request back from the library at once: no report of it comes
    // after this (a request that is still closing inside the library no longer refers to
    // the exchange).
    virtual void release(Exchange& exchange) = 0;

    // Reads the paused exchange's body on (Exchange::may_receive said no before).
    virtual void resume(Exchange& exchange) = 0;

    // Runs what the library has due (its reports come from inside this call).
    virtual void step() = 0;

    // Waits until the library has something due, `wake` is called, or `deadline` passes
    // (none: as long as the library likes).
    virtual void wait(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;

    // Ends a `wait` in progress, or the next one, at once. Any thread, under the core's lock.
    virtual void wake() = 0;

    // The count of bytes the connection carrying the exchange has received, for the stall
    // clock (StallClock::looked); nothing when the library or the system does not say.
    virtual std::optional<std::uint64_t> received(Exchange& exchange) = 0;

    // On the client's thread as it starts, and as it ends (after every exchange was failed).
    virtual void thread_started() {}
    virtual void thread_ending() {}

  protected:
    TransferCore& core() { return *core_; }

  private:
    TransferCore* core_ = nullptr;
};

}  // namespace tarnwick
