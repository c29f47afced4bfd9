#include "support/runtime.hpp"

#include <algorithm>
#include <cassert>
#include <new>
#include <thread>
#include <utility>

namespace tarnwick {

namespace {

Runtime* current_runtime = nullptr;

std::size_t worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

BackgroundTaskFailed::BackgroundTaskFailed(std::exception_ptr cause)
    : text_("background task failed: " + exception_text(std::move(cause))) {}

ThreadPool::ThreadPool(std::size_t threads) : work_(asio::make_work_guard(context_)) {
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                started_.arrive();
                schedule_as_batch_thread();
                context_.run();
            });
        }
        started_.wait_for(threads_.size());
    } catch (...) {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
        throw;
    }
}

ThreadPool::~ThreadPool() { join(); }

void ThreadPool::join() {
    work_.reset();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

BlockingPool::BlockingPool(std::size_t threads) {
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            sleepers_.push_back(std::make_unique<Sleeper>());
            threads_.emplace_back([this, self = sleepers_.back().get()] {
                started_.arrive();
                schedule_as_batch_thread();
                run(*self);
            });
        }
        started_.wait_for(threads_.size());
    } catch (...) {
        stop_and_join();
        throw;
    }
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::join() { stop_and_join(); }

void BlockingPool::post(std::move_only_function<void()> job) {
    Sleeper* next = nullptr;
    {
        std::lock_guard lock{mutex_};
        jobs_.push_back(std::move(job));
        if (!idle_.empty()) {
            next = idle_.back();
            idle_.pop_back();
            next->woken = true;
        }
    }
    if (next != nullptr) next->wake.notify_one();
}

void BlockingPool::run(Sleeper& self) {
    std::unique_lock lock{mutex_};
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job reports its own failures; this thread carries on.
            }
            job = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) return;
        self.woken = false;
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return self.woken; });
    }
}

void BlockingPool::stop_and_join() {
    {
        std::lock_guard lock{mutex_};
        stopping_ = true;
        for (Sleeper* sleeper : idle_) {
            sleeper->woken = true;
            sleeper->wake.notify_one();
        }
        idle_.clear();
    }
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

ShortJobs::~ShortJobs() {
    std::unique_lock lock{mutex_};
    idle_.wait(lock, [&] { return trips_ == 0; });
}

namespace {
// Jobs one trip takes from the queue at a time, and the backlog per running trip beyond
// which another trip starts.
constexpr std::size_t trip_batch = 16;
constexpr std::size_t backlog_per_trip = 8;
}  // namespace

void ShortJobs::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock{mutex_};
        queued_.push_back(std::move(job));
        const bool behind = queued_.size() > backlog_per_trip * trips_;
        if (trips_ > 0 && (!behind || trips_ >= max_trips_)) return;  // a trip takes it
        ++trips_;
    }
    pool_.post([this] { drain(); });
}

void ShortJobs::drain() {
    std::vector<std::move_only_function<void()>> batch;
    for (;;) {
        batch.clear();
        {
            std::lock_guard lock{mutex_};
            if (queued_.empty()) {
                --trips_;
                idle_.notify_all();
                return;
            }
            while (!queued_.empty() && batch.size() < trip_batch) {
                batch.push_back(std::move(queued_.front()));
                queued_.pop_front();
            }
        }
        for (auto& job : batch) {
            try {
                job();
            } catch (...) {
                // A job reports its own failures; the others still run.
            }
        }
    }
}

// The HTTP client's thread keeps one processor busy on its own while downloads run, so the
// workers take the others (at least one). On a machine with two processors a second
// worker only adds hand-overs between threads: measured slower on the download benchmark.
// File work is short and mostly waits on the disk; a few threads let the writes of
// concurrent downloads overlap.
Runtime::Runtime()
    : workers_(std::max<std::size_t>(1, worker_count() - 1)),
      blocking_(std::max<std::size_t>(4, worker_count())) {
    current_runtime = this;
}

Runtime::~Runtime() {
    shutdown();
    if (current_runtime == this) current_runtime = nullptr;
}

void Runtime::shutdown() {
    workers_.join();
    blocking_.join();
}

Runtime& Runtime::current() {
    assert(current_runtime != nullptr);
    return *current_runtime;
}

Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        give_back(false);
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

void Permit::give_back(bool resume_inline) {
    if (auto owner = std::exchange(owner_, nullptr)) owner->give_back(resume_inline);
}

std::shared_ptr<FifoSemaphore> FifoSemaphore::create(std::uint64_t permits) {
    return std::shared_ptr<FifoSemaphore>(new FifoSemaphore(permits));
}

std::uint64_t FifoSemaphore::available() const {
    std::lock_guard lock{mutex_};
    return available_;
}

asio::awaitable<Permit> FifoSemaphore::acquire() {
    {
        std::lock_guard lock{mutex_};
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            co_return Permit{shared_from_this()};
        }
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lock{mutex_};
            // A permit may have come back between the check above and now.
            if (available_ > 0 && waiters_.empty()) {
                --available_;
                lock.unlock();
                Waiter<>{std::move(handler)}();
                return;
            }
            waiters_.emplace_back(std::move(handler));
        },
        asio::use_awaitable);
    // The permit was handed over by give_back (or taken above) without raising the count.
    co_return Permit{shared_from_this()};
}

void FifoSemaphore::give_back(bool resume_inline) {
    Waiter<> next;
    {
        std::lock_guard lock{mutex_};
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // The permit passes straight to the longest waiter; on an explicit release from the
    // waiter's own pool it runs on at once in this thread.
    if (resume_inline)
        next.resume();
    else
        next();
}

}  // namespace tarnwick
