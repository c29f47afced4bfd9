#pragma once

// One WinHTTP request and the notifications WinHTTP sends about it. WinHTTP calls back on
// threads of its own: a notification goes to the client's thread through the mailbox, but a
// body is read right there, under the request's lock (pump_body), which saves two thread
// switches per block.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windows/http_url.hpp"
#include "support/exchange.hpp"

namespace tarnwick {

struct WinHttpRequest;

// An exchange as the WinHTTP client makes it: one request per redirect it follows, each
// to the exchange's current URL.
struct WinHttpExchange final : Exchange {
    HttpUrl current;                    // the URL asked for now
    std::string current_text;           // as text: a redirect from it names it
    std::wstring headers;               // sent with every request of it, redirects included
    WinHttpRequest* request = nullptr;  // its request in WinHTTP, while it has one
};

// How the reading of a body ended, as WinHTTP's threads report it to the client's thread.
enum class BodyEnd { none, complete, failed, follow, aborted };

// One notification of WinHTTP, or the end of a body, as the client's thread receives it.
struct Event {
    WinHttpRequest* request;
    DWORD status;
    DWORD detail;  // the error of a request error or failed read, the flags of a secure failure
    BodyEnd end = BodyEnd::none;
};

// Where WinHTTP's threads leave notifications for the client's thread. It outlives the
// client while WinHTTP still holds requests that were given up: WinHTTP may report such a
// request closed only once its connection ends, and after the client is gone the
// notification itself frees it.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Event> events;
    bool woken = false;     // the transfer core asked for its thread
    bool orphaned = false;  // the client's thread has ended; `orphans` are WinHTTP's now
    std::unordered_map<WinHttpRequest*, std::unique_ptr<WinHttpRequest>> orphans;
};

// One WinHTTP request, from its opening until WinHTTP reports its handle closed. A request
// that is released (it ended, failed, stalled or was redirected) lets go of its exchange at
// once and lives on only until then, since a read in flight still writes into its buffer.
struct WinHttpRequest {
    std::shared_ptr<Mailbox> mailbox;
    // Once the body is read, WinHTTP's threads read it on (see pump_body); this guards
    // `closing`, `exchange` and every call on `request` from then on.
    std::mutex mutex;
    WinHttpExchange* exchange = nullptr;  // empty once released
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    bool closing = false;
    std::optional<std::string> follow;  // the redirect target, while its body is drained
    std::uint64_t drained = 0;
    std::optional<std::uint64_t> announced;  // the final response's length
    DWORD certificate_flags = 0;
    // Set on WinHTTP's threads, read on the client's: bytes the connection received for the
    // request, as WinHTTP counts each receive; and whether WinHTTP began a connection of its
    // own for it (one it did not begin is one that served an earlier request).
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<bool> new_connection{false};
    std::vector<char> buffer;

    WinHttpRequest() = default;
    WinHttpRequest(const WinHttpRequest&) = delete;
    WinHttpRequest& operator=(const WinHttpRequest&) = delete;
    ~WinHttpRequest() {
        if (connect != nullptr) WinHttpCloseHandle(connect);
    }
};

// Hands `event` to the client's thread; dropped once the client is gone (only the closing
// of a request matters then, which on_status handles itself).
void post(Mailbox& mailbox, const Event& event);

// Reads the body of `request` on the calling thread, from where it stands, until a call
// goes on asynchronously, the receiver has no room for now, or the body ends; the end goes
// to the client's thread.
void pump_body(WinHttpRequest& request);

// The callback of every session: request handles carry their WinHttpRequest as context.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

}  // namespace tarnwick
