#include "support/exchange.hpp"

#include <new>

namespace tarnwick {

bool Exchange::abort(HttpErrorKind kind, std::string cause) {
    aborted = Abort{kind, std::move(cause)};
    return false;
}

bool Exchange::final_head(const ResponseHead& head, std::optional<std::string> content_type) {
    head_arrived = true;
    received = 0;
    response.status = head.status;
    response.content_type = std::move(content_type);
    response.retry_after = head.retry_after;
    if (sink) {
        // A streamed body is the receiver's to keep: no memory of the client's is set aside.
        // Nothing the receiver throws may cross into the library.
        bool wanted = false;
        try {
            wanted = !sink->head || sink->head(head);
        } catch (...) {
        }
        return wanted || abort(HttpErrorKind::body, std::string{receiver_stopped});
    }
    if (auto begun = body_.begin(response, head.content_length); !begun) {
        return abort(HttpErrorKind::body, std::move(begun.error()));
    }
    return true;
}

bool Exchange::may_receive() {
    if (!sink || !sink->room) return true;
    // Paused before the receiver is asked: its resume may come at once, from another thread.
    paused.store(true);
    bool room = true;
    try {
        room = sink->room(resume);
    } catch (...) {
        // A receiver that cannot say stops at the block it is then handed.
    }
    if (room) paused.store(false);
    return room;
}

bool Exchange::deliver(std::string_view block) {
    head_arrived = true;
    received += block.size();
    saw(block.size());
    if (!sink) {
        auto kept = body_.append(response, block);
        return kept || abort(HttpErrorKind::body, std::move(kept.error()));
    }
    try {
        if (!sink->data || sink->data(block)) return true;
    } catch (const std::bad_alloc&) {
        return abort(HttpErrorKind::body, "out of memory");
    } catch (...) {
    }
    return abort(HttpErrorKind::body, std::string{receiver_stopped});
}

void Exchange::fail(HttpErrorKind kind, std::string cause, bool transient, bool unresolved) {
    // The body and its share of the budget go before the waiter hears of the failure: the
    // waiter's side may look at the budget at once.
    response = {};
    std::string named =
        kind == HttpErrorKind::redirect && !redirect_from.empty() ? redirect_from : url;
    if (waiter) {
        waiter(std::unexpected(
            HttpError{kind, std::move(named), std::move(cause), transient, unresolved}));
    }
}

void Exchange::succeed() {
    if (waiter) waiter(std::move(response));
}

}  // namespace tarnwick
