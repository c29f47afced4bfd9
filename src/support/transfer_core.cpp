/*
 * Moves GET requests from callers' threads to a platform backend and brings their ends back, all
 * on one client thread. fetch prepares an Exchange and submit queues it; run hands the queue to
 * per-origin lists, from which admit starts what the origin's limit allows. The backend's reports,
 * ended and followed, pass through take, which frees a place that admit fills again. An exchange
 * has one owner at a time: queued_, an origin's waiting list, running_ or a local pointer. mutex_
 * guards the queue and the stop flags, while origins_ and running_ need no lock because the
 * client's thread alone uses them.
 */
#include "support/transfer_core.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "support/os_error.hpp"

namespace tarnwick {

namespace {

using Clock = StallClock::Clock;

constexpr std::string_view shut_down = "the HTTP client has shut down";

HttpErrorKind kind_of(const Exchange& exchange) {
    return exchange.head_arrived ? HttpErrorKind::body : HttpErrorKind::send;
}

}  // namespace

TransferCore::TransferCore(std::unique_ptr<TransferBackend> backend,
                           std::shared_ptr<MemoryBudget> budget, ConnectionLimits limits)
    : backend_(std::move(backend)), budget_(std::move(budget)), limits_(limits) {
    backend_->attach(*this);
    resumes_->backend = backend_.get();
}

TransferCore::~TransferCore() {
    {
        std::lock_guard lock{mutex_};
        stopping_ = true;
        // Setting the flag and waking under one lock leaves no gap: the thread either sees
        // stopping_ before it sleeps or has its wait ended.
        backend_->wake();
    }
    // Completions are posted to their callers' executors, never run on the client's thread,
    // so the last handle is never dropped there and this join cannot be a self-join.
    if (thread_.joinable()) thread_.join();
    // Taking this mutex waits out a resume callback that is just using the backend; later ones
    // find open false and leave the backend alone.
    std::lock_guard lock{resumes_->mutex};
    resumes_->open = false;
}

std::expected<void, std::string> TransferCore::start() {
    try {
        // If this throws, thread_ stays unjoinable, and the destructor then skips its join.
        thread_ = std::thread{[this] { run(); }};
    } catch (const std::system_error& e) {
        return std::unexpected(os_error_text(e.code().value()));
    }
    return {};
}

asio::awaitable<Exchange::Result> TransferCore::fetch(std::string url, RequestOptions options,
                                                      std::optional<BodySink> sink) {
    auto prepared = backend_->prepare(url, options);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    std::unique_ptr<Exchange> exchange = std::move(*prepared);
    exchange->url = std::move(url);
    exchange->clock = StallClock{options.stall_timeout};
    exchange->sink = std::move(sink);
    exchange->response.body_memory = MemoryLease{budget_};
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Exchange::Result)>(
        [this, &exchange](auto handler) {
            // The waiter has to be in place before submit, since the client's thread may complete
            // the exchange before submit even returns.
            exchange->waiter = Waiter<Exchange::Result>{std::move(handler)};
            submit(std::move(exchange));
        },
        asio::use_awaitable);
}

void TransferCore::submit(std::unique_ptr<Exchange> exchange) {
    std::unique_lock lock{mutex_};
    if (stopping_ || halted_) {
        // Read while the lock is held, because the failure is reported after it is released. A
        // shutdown takes precedence over a stop when both are set.
        const bool gone = stopping_;
        lock.unlock();
        exchange->fail(HttpErrorKind::send, std::string{gone ? shut_down : client_stopped});
        return;
    }
    exchange->id = next_id_++;
    // Holds an id and a weak pointer, not the exchange itself: a receiver may call this after the
    // exchange has ended or the core is gone. An id that is no longer running is skipped in
    // resume_paused.
    exchange->resume = [resumes = std::weak_ptr<Resumes>{resumes_}, id = exchange->id] {
        const auto shared = resumes.lock();
        if (!shared) return;
        std::lock_guard lock{shared->mutex};
        if (!shared->open) return;
        shared->ids.push_back(id);
        shared->backend->wake();
    };
    queued_.push_back(std::move(exchange));
    // A thread that is awake looks at the queue before it next waits; only a waiting one
    // needs the wake-up, and one is enough however many requests follow.
    if (!sleeping_) return;
    sleeping_ = false;
    // Woken while the lock is held: once it is released the request may complete and its
    // caller drop the last handle, which ends the client and its backend at once.
    backend_->wake();
}

void TransferCore::halt() {
    std::lock_guard lock{mutex_};
    if (halted_ || stopping_) return;
    halted_ = true;
    // Woken under the lock, as in submit: the client may go as soon as it is released.
    backend_->wake();
}

void TransferCore::run() {
    backend_->thread_started();
    for (;;) {
        bool halt_now = false;
        std::deque<std::unique_ptr<Exchange>> batch;
        {
            std::lock_guard lock{mutex_};
            if (stopping_) break;
            // True in one pass only: halt_done_ stays false until halted_ is seen, and is set in
            // that same step. Requests submitted later are refused in submit, so this batch holds
            // the last ones that need failing here.
            halt_now = halted_ && !std::exchange(halt_done_, true);
            batch.swap(queued_);
        }
        if (halt_now) {
            halting_ = true;
            for (auto& exchange : batch) {
                exchange->fail(HttpErrorKind::send, std::string{client_stopped});
            }
            batch.clear();
            fail_all(std::string{client_stopped});
        }
        for (auto& exchange : batch) enqueue(std::move(exchange));
        resume_paused();
        // The library runs before the stall check, so bytes that came in during the last wait are
        // counted before an exchange is judged.
        backend_->step();
        fail_stalled(Clock::now());
        {
            std::lock_guard lock{mutex_};
            // Checked under the same lock that sets sleeping_. A request submitted before this
            // point is found in the queue, and one submitted after it sees sleeping_ and wakes the
            // backend; with two separate locks it could be missed.
            if (!queued_.empty() || stopping_ || (halted_ && !halt_done_)) continue;
            sleeping_ = true;
        }
        backend_->wait(next_stall());
        std::lock_guard lock{mutex_};
        sleeping_ = false;
    }
    halting_ = true;
    fail_all(std::string{shut_down});
    backend_->thread_ending();
}

void TransferCore::resume_paused() {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock{resumes_->mutex};
        ids.swap(resumes_->ids);
    }
    for (const std::uint64_t id : ids) {
        // An exchange that ended meanwhile is gone; one told twice is paused no more.
        auto found = running_.find(id);
        if (found == running_.end()) continue;
        Exchange& exchange = *found->second;
        if (!exchange.paused.exchange(false)) continue;
        exchange.clock.resumed(Clock::now());
        backend_->resume(exchange);
    }
}

void TransferCore::enqueue(std::unique_ptr<Exchange> exchange) {
    // The address can be kept in the exchange: an unordered_map leaves references valid when it
    // rehashes, and entries of origins_ are not erased.
    Origin& origin = origins_[exchange->origin];
    exchange->queue = &origin;
    origin.waiting.push_back(std::move(exchange));
    admit(origin);
}

void TransferCore::admit(Origin& origin) {
    // Worked out afresh at each call, so a change of protocol shows here. If an origin with 100
    // admitted stops multiplexing and per_origin is 16, nothing more starts until the count falls
    // below 16.
    const std::size_t limit = origin.multiplexed ? streams_per_connection : limits_.per_origin;
    while (origin.admitted < limit && !origin.waiting.empty()) {
        std::unique_ptr<Exchange> owned = std::move(origin.waiting.front());
        origin.waiting.pop_front();
        Exchange& exchange = *owned;
        ++origin.admitted;
        // Waiting for a connection inside the library is no stall either, until it has one.
        exchange.clock.admitted(Clock::now());
        // Entered in running_ before start, because settle finds the exchange there by its id.
        // When start fails, settle lowers admitted again, and this loop goes on to the next one
        // waiting, or to the same one if it was put back in front.
        running_.emplace(exchange.id, std::move(owned));
        if (auto failed = backend_->start(exchange)) settle(exchange, std::move(*failed));
    }
}

std::unique_ptr<Exchange> TransferCore::take(Exchange& exchange) {
    auto found = running_.find(exchange.id);
    if (found == running_.end()) return nullptr;
    // Ownership is moved out before the entry is erased, so the exchange is still alive for
    // release and the count. A null result tells the caller that it was already taken.
    std::unique_ptr<Exchange> owned = std::move(found->second);
    running_.erase(found);
    backend_->release(exchange);
    --exchange.queue->admitted;
    return owned;
}

void TransferCore::settle(Exchange& exchange, std::optional<LibraryFailure> failure) {
    std::unique_ptr<Exchange> owned = take(exchange);
    if (!owned) return;
    // An abort recorded on the exchange outranks whatever the library reports, even a good end.
    if (exchange.aborted) {
        exchange.fail(exchange.aborted->kind, std::move(exchange.aborted->cause));
        return;
    }
    if (!failure) {
        exchange.succeed();
        return;
    }
    // Once halting_ is set nothing may go back into a waiting list. Neither this branch nor
    // followed resets resends, so the allowance is shared across the redirects of one exchange.
    if (!halting_ && !exchange.head_arrived && was_never_taken(*failure, exchange.resends)) {
        // Again, at once, ahead of those waiting.
        ++exchange.resends;
        exchange.redirect_from.clear();
        exchange.queue->waiting.push_front(std::move(owned));
        return;
    }
    const HttpErrorKind kind = failure->redirect ? HttpErrorKind::redirect : kind_of(exchange);
    exchange.fail(kind, std::move(failure->cause), is_transient(failure->what),
                  failure->what == FailureClass::unresolved);
}

void TransferCore::under_way(Exchange& exchange) { exchange.clock.under_way(Clock::now()); }

void TransferCore::multiplexed(Exchange& exchange, bool shares) {
    // Only the flag changes here; the new limit takes effect at the origin's next admit.
    exchange.queue->multiplexed = shares;
}

void TransferCore::ended(Exchange& exchange, std::optional<LibraryFailure> failure) {
    // Fetched first, since settle may destroy the exchange. With 16 of 16 admitted, settle brings
    // the count to 15 and admit lets one more in.
    Origin& origin = *exchange.queue;
    settle(exchange, std::move(failure));
    admit(origin);
}

void TransferCore::followed(Exchange& exchange, std::string origin) {
    Origin& left = *exchange.queue;
    std::unique_ptr<Exchange> owned = take(exchange);
    // The place is given away before the exchange queues again, so it joins the back of the list
    // even when the redirect stays at the same origin.
    admit(left);
    if (!owned) return;
    ++owned->redirects;
    owned->origin = std::move(origin);
    enqueue(std::move(owned));
}

void TransferCore::fail_stalled(Clock::time_point now) {
    // Collected first and failed afterwards: take erases from running_ and admit inserts into it,
    // either of which could break the loop over it.
    std::vector<Exchange*> stalled;
    for (auto& [id, exchange] : running_) {
        StallClock& clock = exchange->clock;
        if (!clock.limit()) continue;
        // The receiver's pause is the updater's own doing, not the host's.
        if (exchange->paused.load()) {
            clock.paused();
            continue;
        }
        // Both counts are fed in before the verdict. With a limit of 5 s and a clock started at 0,
        // a count that changes at 3 s moves the due time to 8 s.
        clock.count(exchange->bytes_seen.load(std::memory_order_relaxed), now);
        if (clock.wants_look(now)) clock.looked(backend_->received(*exchange), now);
        if (clock.stalled(now)) stalled.push_back(exchange.get());
    }
    for (Exchange* exchange : stalled) {
        Origin& origin = *exchange->queue;
        std::unique_ptr<Exchange> owned = take(*exchange);
        // Reading the limit is valid here because exchanges without one were skipped above. A
        // stall is reported as transient.
        owned->fail(kind_of(*owned), stall_cause(*owned->clock.limit()), true);
        admit(origin);
    }
}

std::optional<Clock::time_point> TransferCore::next_stall() const {
    // Stays empty when no running exchange has a clock ticking, and the backend then waits as long
    // as it likes. Reaching the deadline need not mean a failure, as the look taken at the limit
    // can still move it on.
    std::optional<Clock::time_point> next;
    for (const auto& [id, exchange] : running_) {
        if (exchange->paused.load()) continue;
        const auto due = exchange->clock.due();
        if (due && (!next || *due < *next)) next = due;
    }
    return next;
}

void TransferCore::fail_all(const std::string& cause) {
    for (auto& [name, origin] : origins_) {
        for (auto& exchange : origin.waiting) exchange->fail(HttpErrorKind::send, cause);
        origin.waiting.clear();
    }
    for (auto& [id, exchange] : running_) {
        // Does by hand what take does, because take would erase from the map under this loop.
        // Release comes first, so that the library reports nothing more about an exchange that is
        // about to be destroyed.
        backend_->release(*exchange);
        --exchange->queue->admitted;
        exchange->fail(kind_of(*exchange), cause);
    }
    running_.clear();
    std::deque<std::unique_ptr<Exchange>> left;
    {
        std::lock_guard lock{mutex_};
        // Picks up what was submitted since run last emptied the queue, and fails it outside the
        // lock.
        left.swap(queued_);
    }
    for (auto& exchange : left) exchange->fail(HttpErrorKind::send, cause);
}

namespace {

// The system's client: the HttpClient interface over a transfer core.
class CoreHttpClient final : public HttpClient {
  public:
    explicit CoreHttpClient(std::unique_ptr<TransferCore> core) : core_(std::move(core)) {}
    asio::awaitable<std::expected<HttpResponse, HttpError>> get(std::string url,
                                                                RequestOptions options) override {
        // An awaitable does nothing until it is awaited and then uses this object, so the client
        // must still be held at that moment.
        co_return co_await core_->fetch(std::move(url), std::move(options), std::nullopt);
    }
    asio::awaitable<std::expected<HttpResponse, HttpError>> stream(
        std::string url, BodySink sink, RequestOptions options) override {
        co_return co_await core_->fetch(std::move(url), std::move(options), std::move(sink));
    }
    std::shared_ptr<MemoryBudget> memory_budget() const override { return core_->budget(); }
    void stop() override { core_->halt(); }

  private:
    std::unique_ptr<TransferCore> core_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(
    std::unique_ptr<TransferBackend> backend, std::shared_ptr<MemoryBudget> budget,
    ConnectionLimits limits) {
    auto core = std::make_unique<TransferCore>(std::move(backend), std::move(budget), limits);
    // On failure the core is destroyed on return, with no thread to join.
    if (auto started = core->start(); !started) {
        return std::unexpected("Failed to initialise the HTTP client: " + started.error());
    }
    return std::shared_ptr<HttpClient>(new CoreHttpClient(std::move(core)));
}

}  // namespace tarnwick
