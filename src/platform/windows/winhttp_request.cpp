#include "platform/windows/winhttp_request.hpp"

#include <algorithm>
#include <new>
#include <string_view>

namespace tarnwick {

namespace {

// Largest single read; smaller when the announced body is smaller.
constexpr std::size_t read_size = std::size_t{256} << 10;
constexpr std::size_t min_read_size = std::size_t{4} << 10;
// A redirect's own body is read and dropped up to this size, so that its connection can serve
// the next request; a longer one is cut off with its connection.
constexpr std::uint64_t max_drained = std::uint64_t{64} << 10;

struct Completion {
    DWORD status;  // data available or read complete
    DWORD length;
};

// The request whose body the calling thread reads, and a completion that a call made by
// that reading delivered at once, on the same thread.
thread_local WinHttpRequest* pumping = nullptr;
thread_local std::optional<Completion> delivered;

// pump_body from `first` on (from the start when empty). Never asks for more than is at
// hand: under Wine a read of more can block until it arrives.
void pump(WinHttpRequest& request, std::optional<Completion> first) {
    if (pumping == &request) {
        delivered = first;  // a completion inside one of the calls below: taken up there
        return;
    }
    BodyEnd end = BodyEnd::none;
    DWORD error = 0;
    {
        std::lock_guard lock{request.mutex};
        if (request.closing) return;
        Exchange& exchange = *request.exchange;
        // Another request's reading that this thread is inside of, should WinHTTP ever
        // complete that one's call here.
        WinHttpRequest* const outer = pumping;
        const std::optional<Completion> outer_delivered = delivered;
        pumping = &request;
        std::optional<Completion> next = first;
        for (;;) {
            delivered.reset();
            if (!next) {
                // The next read is asked for only when the receiver has room for it; until
                // then the core waits for the receiver's word (TransferBackend::resume).
                if (!request.follow && !exchange.may_receive()) break;
                if (!WinHttpQueryDataAvailable(request.request, nullptr)) {
                    end = BodyEnd::failed;
                    error = GetLastError();
                    break;
                }
            } else if (next->length == 0) {
                end = request.follow ? BodyEnd::follow : BodyEnd::complete;
                break;
            } else if (next->status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
                if (request.buffer.empty()) {
                    // A redirect's body is dropped: a small buffer will do.
                    std::size_t size = request.follow ? min_read_size : read_size;
                    if (request.announced) {
                        size = static_cast<std::size_t>(std::clamp<std::uint64_t>(
                            *request.announced, min_read_size, read_size));
                    }
                    try {
                        request.buffer.resize(size);
                    } catch (const std::bad_alloc&) {
                        exchange.abort(
                            exchange.head_arrived ? HttpErrorKind::body : HttpErrorKind::send,
                            "out of memory");
                        end = BodyEnd::aborted;
                        break;
                    }
                }
                const auto size = std::min<std::size_t>(next->length, request.buffer.size());
                if (!WinHttpReadData(request.request, request.buffer.data(),
                                     static_cast<DWORD>(size), nullptr)) {
                    end = BodyEnd::failed;
                    error = GetLastError();
                    break;
                }
            } else {
                if (request.follow) {
                    exchange.saw(next->length);
                    request.drained += next->length;
                    if (request.drained > max_drained) {
                        end = BodyEnd::follow;
                        break;
                    }
                } else if (!exchange.deliver(
                               std::string_view{request.buffer.data(), next->length})) {
                    end = BodyEnd::aborted;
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
    if (end != BodyEnd::none) post(*request.mailbox, Event{&request, 0, error, end});
}

}  // namespace

void post(Mailbox& mailbox, const Event& event) {
    std::lock_guard lock{mailbox.mutex};
    if (mailbox.orphaned) return;
    mailbox.events.push_back(event);
    // Notified under the lock: once it is released the client may be gone.
    mailbox.wake.notify_one();
}

void pump_body(WinHttpRequest& request) { pump(request, std::nullopt); }

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // Only request handles carry a context; the session's and connections' notifications
    // are of no interest.
    if (context == 0) return;
    auto* request = reinterpret_cast<WinHttpRequest*>(context);
    // Windows reports every receive of the connection, a head's too, and a byte that arrives
    // is a byte however little of a line or a record it makes. These come on whatever thread
    // receives, possibly inside a read that holds the request's lock: atomics only.
    if (status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED) {
        const DWORD received = info != nullptr ? *static_cast<DWORD*>(info) : 0;
        request->bytes_received += received;
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER) {
        request->new_connection = true;
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
        pump(*request, Completion{status, info != nullptr ? *static_cast<DWORD*>(info) : 0});
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
        pump(*request, Completion{status, length});
        return;
    }
    Event event{request, status, 0};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info != nullptr) {
        event.detail = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr) {
        event.detail = *static_cast<DWORD*>(info);
    }
    if (status != WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        post(*request->mailbox, event);
        return;
    }
    const std::shared_ptr<Mailbox> mailbox = request->mailbox;
    std::unique_ptr<WinHttpRequest> orphan;
    {
        std::lock_guard lock{mailbox->mutex};
        if (!mailbox->orphaned) {
            mailbox->events.push_back(event);
            mailbox->wake.notify_one();
        } else if (auto found = mailbox->orphans.find(request); found != mailbox->orphans.end()) {
            orphan = std::move(found->second);
            mailbox->orphans.erase(found);
        }
    }
}

}  // namespace tarnwick
