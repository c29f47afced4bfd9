#pragma once

#include <asio.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick {

// Marks the calling thread as one that does batch work rather than interactive work. The
// download pipeline hands every file from thread to thread (the HTTP thread, a worker, the
// blocking pool, a worker, the HTTP thread); ordinary scheduling lets each woken thread
// preempt the one that just woke it, which costs a switch and a stall per hand-over. Batch
// threads run their short bursts to the end instead, and give way to interactive programs.
// The game, started from the main thread, is not affected.
void schedule_as_batch_thread();

// Counts the threads of a pool that have begun to run. The pools return from their
// constructors only once every thread runs, so a process that ends right after building
// them (help, a usage error) never ends while a thread is still starting: Wine reports
// that as a "wine client error" on standard error.
class StartedThreads {
  public:
    void arrive() {
        {
            std::lock_guard lock{mutex_};
            ++count_;
        }
        arrived_.notify_all();
    }
    void wait_for(std::size_t threads) {
        std::unique_lock lock{mutex_};
        arrived_.wait(lock, [&] { return count_ >= threads; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t count_ = 0;
};

// A pool of threads running one execution context. Unlike asio::thread_pool, a failure to
// start a thread stops and joins the threads already started before it is reported.
class ThreadPool {
  public:
    // Throws std::system_error when a thread cannot be created.
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    asio::io_context::executor_type get_executor() { return context_.get_executor(); }
    // Lets the threads finish the queued work, then joins them.
    void join();

  private:
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    StartedThreads started_;
    std::vector<std::thread> threads_;
};

// Threads for blocking work (file reads and writes). The thread that went idle last is the
// first to be woken, so a run of short jobs stays on one warm thread, while jobs that
// overlap spread over as many threads as they need.
class BlockingPool {
  public:
    // Throws std::system_error when a thread cannot be created.
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `job`; a job must handle its own failures (anything it throws is dropped).
    void post(std::move_only_function<void()> job);
    // How many threads it runs.
    std::size_t size() const { return threads_.size(); }
    // Lets the threads finish the queued jobs, then joins them.
    void join();

  private:
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;
    };
    void run(Sleeper& self);
    void stop_and_join();

    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::vector<Sleeper*> idle_;  // the most recently idle last
    bool stopping_ = false;
    std::vector<std::unique_ptr<Sleeper>> sleepers_;
    StartedThreads started_;
    std::vector<std::thread> threads_;
};

// Short blocking jobs (a small file's write) that share trips to the blocking pool: a job
// queued while an earlier trip runs is taken by that trip instead of waking a thread of its
// own. When hundreds of small files arrive at once, their writes cost a few wake-ups, not
// one each; a queue that still grows gets further trips (up to `max_trips`), as creating
// files mostly waits on the file system and a single thread would fall behind. Only for
// jobs that take no longer than a small write: a long one would hold up the jobs behind it.
class ShortJobs {
  public:
    explicit ShortJobs(BlockingPool& pool, std::size_t max_trips = 4)
        : pool_(pool), max_trips_(max_trips == 0 ? 1 : max_trips) {}
    ~ShortJobs();
    ShortJobs(const ShortJobs&) = delete;
    ShortJobs& operator=(const ShortJobs&) = delete;

    // Queues `job`; a job must handle its own failures (anything it throws is dropped).
    void post(std::move_only_function<void()> job);

  private:
    void drain();

    BlockingPool& pool_;
    std::size_t max_trips_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::move_only_function<void()>> queued_;
    std::size_t trips_ = 0;  // trips queued or running
};

// The process's asynchronous runtime: worker threads for the download tasks and a
// separate pool for blocking file-system work.
class Runtime {
  public:
    // Throws std::system_error when a thread cannot be created.
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    ThreadPool& workers() { return workers_; }
    BlockingPool& blocking() { return blocking_; }
    ShortJobs& short_jobs() { return short_jobs_; }

    // Waits for running work to finish and stops every thread.
    void shutdown();

    // The runtime of this process; set for the lifetime of a Runtime object.
    static Runtime& current();

  private:
    ThreadPool workers_;
    BlockingPool blocking_;
    ShortJobs short_jobs_{blocking_};
};

// Thrown into the awaiting coroutine when the blocking pool could not carry a job to
// its end (the job itself threw): "background task failed: " and what the job threw
// (see exception_text).
class BackgroundTaskFailed : public std::exception {
  public:
    explicit BackgroundTaskFailed(std::exception_ptr cause);
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

// The text of a thrown exception: its message, "out of memory" for an allocation that
// failed, or "unknown exception" for something that is not a std::exception.
std::string exception_text(std::exception_ptr error);

template <class... Args>
class Waiter;

// Runs `fn` on the blocking pool; the awaiting coroutine resumes on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn);
// The same for a short job (see ShortJobs), which may share its trip with others.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_short_blocking(F fn);

// A one-shot completion that may be fired from any thread: it hands the completion to the
// waiter's executor and keeps that executor's work alive until then.
template <class... Args>
class Waiter {
  public:
    Waiter() = default;
    template <class Handler>
    explicit Waiter(Handler&& handler) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        fire_ = [h = std::forward<Handler>(handler), g = std::move(guard)](bool inline_allowed,
                                                                           Args... args) mutable {
            auto ex = g.get_executor();
            auto run = [h = std::move(h), ... a = std::move(args)]() mutable {
                std::move(h)(std::move(a)...);
            };
            if (inline_allowed)
                asio::dispatch(ex, std::move(run));
            else
                asio::post(ex, std::move(run));
            g.reset();
        };
    }
    explicit operator bool() const { return static_cast<bool>(fire_); }

    // Queues the completion; the waiter never resumes inside this call.
    void operator()(Args... args) {
        auto fire = std::move(fire_);
        fire(false, std::move(args)...);
    }

    // Resumes the waiter inside this call when the calling thread already runs the waiter's
    // executor (saving a trip through the queue and a thread wake-up), queues it otherwise.
    // Only for callers that hold no lock and whose state may change while the waiter runs.
    void resume(Args... args) {
        auto fire = std::move(fire_);
        fire(true, std::move(args)...);
    }

  private:
    std::move_only_function<void(bool, Args...)> fire_;
};

namespace detail {

template <class Pool, class F>
asio::awaitable<std::invoke_result_t<F&>> run_on(Pool& pool, F fn) {
    using Result = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<Result>, "a blocking job hands back a value");
    using Done = void(std::exception_ptr, std::optional<Result>);
    // A plain job on the pool and a plain completion back: no coroutine is started on the
    // pool for it. Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto done = asio::async_initiate<decltype(asio::use_awaitable), Done>(
        [&pool, &fn](auto handler) {
            pool.post(
                [job = std::move(fn), waiter = Waiter<std::exception_ptr, std::optional<Result>>{
                                          std::move(handler)}]() mutable {
                    std::exception_ptr error;
                    std::optional<Result> result;
                    try {
                        result.emplace(job());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    waiter(std::move(error), std::move(result));
                });
        },
        asio::use_awaitable);
    std::optional<Result> result;
    try {
        result = co_await std::move(done);
    } catch (...) {
        throw BackgroundTaskFailed{std::current_exception()};
    }
    co_return std::move(*result);
}

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    return detail::run_on(Runtime::current().blocking(), std::move(fn));
}

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_short_blocking(F fn) {
    return detail::run_on(Runtime::current().short_jobs(), std::move(fn));
}

// Runs `fn`, whose result is a std::expected with a text for its error, on the blocking
// pool (as a short job with `short_job`); a job the pool could not carry to its end gives
// BackgroundTaskFailed's text instead of an exception.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking_step(F fn, bool short_job = false) {
    try {
        auto done = short_job ? run_short_blocking(std::move(fn)) : run_blocking(std::move(fn));
        co_return co_await std::move(done);
    } catch (const BackgroundTaskFailed& failed) {
        co_return std::unexpected(std::string{failed.what()});
    }
}

class FifoSemaphore;

// One permit of a FifoSemaphore, given back when the permit is destroyed or released. An
// explicit release may resume the next waiter inside the call (see Waiter::resume); a
// permit that is merely destroyed always queues it.
class Permit {
  public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { give_back(false); }
    void release() { give_back(true); }
    bool held() const { return owner_ != nullptr; }

  private:
    friend class FifoSemaphore;
    explicit Permit(std::shared_ptr<FifoSemaphore> owner) : owner_(std::move(owner)) {}
    void give_back(bool resume_inline);
    std::shared_ptr<FifoSemaphore> owner_;
};

// A counting semaphore for coroutines that serves waiters first come, first served and
// holds any 64-bit number of permits.
class FifoSemaphore : public std::enable_shared_from_this<FifoSemaphore> {
  public:
    static std::shared_ptr<FifoSemaphore> create(std::uint64_t permits);

    // Waits for a permit; a released permit goes to the longest waiter first.
    asio::awaitable<Permit> acquire();

    std::uint64_t available() const;

  private:
    explicit FifoSemaphore(std::uint64_t permits) : available_(permits) {}
    friend class Permit;
    void give_back(bool resume_inline);

    mutable std::mutex mutex_;
    std::uint64_t available_;
    std::deque<Waiter<>> waiters_;
};

}  // namespace tarnwick
