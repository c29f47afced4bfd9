/*
 * Drives the semaphore, the blocking pools and the coroutine bridge with real threads, one test
 * per promise they make. Coroutine tests run on an io_context that the test's own thread pumps
 * through the `run` helper, so their results can be checked in sequence. The pool tests use
 * promises to force overlap, not sleeps, and they join the pool or destroy the job queue before
 * reading results.
 */
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <vector>

namespace tarnwick {
namespace {

// Runs a coroutine to its end on a context of the test's own thread.
template <class T>
T run(asio::io_context& context, asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
        // Thrown from a completion handler, the exception leaves context.run() and so reaches the
        // calling test; `value` is then only a default-constructed T.
        if (e) std::rethrow_exception(e);
        result = std::move(value);
    });
    context.run();
    // run() leaves the context stopped once it is out of work; without the restart, the next run
    // on it would return at once.
    context.restart();
    return std::move(*result);
}

TEST(FifoSemaphore, ServesWaitersInTheOrderTheyCame) {
    Runtime runtime;
    asio::io_context context;
    auto slots = FifoSemaphore::create(1);
    std::vector<int> order;
    auto first = run(context, slots->acquire());
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            context,
            [&, i]() -> asio::awaitable<void> {
                auto permit = co_await slots->acquire();
                order.push_back(i);
            },
            asio::detached);
    }
    // poll() runs only what is ready, which queues all three as waiters. run() would block here,
    // as suspended waiters keep the context's work alive.
    context.poll();
    EXPECT_TRUE(order.empty());
    // This thread is not inside the context, so even an explicit release only queues coroutine 0.
    // Each permit then passes to the next waiter as its holder ends, and the count rises to 1 only
    // after the last.
    first.release();
    context.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(slots->available(), 1u);
}

TEST(FifoSemaphore, HoldsAnySixtyFourBitCount) {
    Runtime runtime;
    asio::io_context context;
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    auto slots = FifoSemaphore::create(most);
    {
        auto a = run(context, slots->acquire());
        auto b = run(context, slots->acquire());
        // Both permits are still held here; leaving the scope gives them back.
        EXPECT_EQ(slots->available(), most - 2);
    }
    EXPECT_EQ(slots->available(), most);
}

TEST(BlockingPool, RunsOverlappingJobsAtOnceAndFinishesTheQueueWhenJoined) {
    BlockingPool pool{2};
    // Two jobs that each wait for the other can only end if they run on two threads.
    std::promise<void> first_started, second_started;
    std::atomic<int> done{0};
    pool.post([&] {
        first_started.set_value();
        second_started.get_future().wait();
        ++done;
    });
    pool.post([&] {
        second_started.set_value();
        first_started.get_future().wait();
        ++done;
    });
    // A job that throws leaves its thread serving the queue.
    pool.post([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
    pool.join();
    // 2 overlapping jobs plus 100 short ones; the throwing job adds nothing. None is lost, because
    // a pool thread looks at the queue before it looks at the stop flag.
    EXPECT_EQ(done.load(), 102);
}

TEST(ShortJobs, JobsQueuedDuringATripRideOnItAndAFailingJobStopsNone) {
    BlockingPool pool{4};
    std::vector<std::thread::id> ran_on;
    std::mutex mutex;
    // These outlive `jobs`, whose destructor still waits for jobs that use them.
    std::promise<void> started, go;
    {
        ShortJobs jobs{pool};
        auto note = [&] {
            std::lock_guard lock{mutex};
            ran_on.push_back(std::this_thread::get_id());
        };
        jobs.post([&] {
            note();
            started.set_value();
            go.get_future().wait();
        });
        // The first job has now left the queue. The six posts below stay within the backlog of 8
        // allowed for one trip, so no second trip starts.
        started.get_future().wait();
        // Queued while the first trip runs: the same thread takes them, in order, though
        // three more threads sit idle.
        jobs.post([] { throw std::runtime_error("boom"); });
        for (int i = 0; i < 5; ++i) jobs.post(note);
        go.set_value();
        // Leaving the scope waits for the trip to end.
    }
    ASSERT_EQ(ran_on.size(), 6u);
    for (const auto& id : ran_on) EXPECT_EQ(id, ran_on.front());
    pool.join();
}

TEST(RunBlocking, ReturnsTheValueAndReportsAFailedJobWithItsCause) {
    // run_blocking finds its pool through Runtime::current(), so a Runtime must exist first.
    Runtime runtime;
    asio::io_context context;
    EXPECT_EQ(run(context, run_blocking([] { return 42; })), 42);
    auto failing = [](auto job) -> asio::awaitable<std::string> {
        try {
            co_await run_blocking(std::move(job));
        } catch (const BackgroundTaskFailed& e) {
            co_return e.what();
        }
        co_return "no failure";
    };
    // The return type is spelled out because a body that only throws would deduce void, which
    // run_on rejects.
    EXPECT_EQ(run(context, failing([]() -> int { throw std::runtime_error("boom"); })),
              "background task failed: boom");
    EXPECT_EQ(run(context, failing([]() -> int { throw std::bad_alloc{}; })),
              "background task failed: out of memory");
    EXPECT_EQ(run(context, failing([]() -> int { throw 42; })),
              "background task failed: unknown exception");
}

}  // namespace
}  // namespace tarnwick
