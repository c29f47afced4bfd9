#include "download/staging_pipe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Runs every posted job on a thread of its own, as the blocking pool would on one of its.
struct Threads {
    std::vector<std::thread> running;
    StagingPipe::Poster poster() {
        return [this](std::move_only_function<void()> job) {
            running.emplace_back([job = std::move(job)]() mutable { job(); });
        };
    }
    ~Threads() {
        for (auto& thread : running) thread.join();
    }
};

std::optional<std::string> finished(StagingPipe& pipe) {
    std::promise<std::optional<std::string>> done;
    pipe.finish([&](std::optional<std::string> failure) { done.set_value(std::move(failure)); });
    return done.get_future().get();
}

// Pushes `block` as the HTTP client hands blocks over: only once the pipe has room, waiting
// (here, on this test's own thread) for the pipe's word when it has none. Counts the waits.
bool push_when_room(StagingPipe& pipe, std::string_view block, int& waits) {
    auto room = std::make_shared<std::promise<void>>();
    if (!pipe.has_room([room] { room->set_value(); })) {
        ++waits;
        room->get_future().wait();
    }
    return pipe.push(block);
}

TEST(StagingPipe, EveryByteArrivesInOrderAndASlowConsumerHoldsTheReceiverUpWithoutBlockingIt) {
    Threads threads;
    std::string consumed;
    std::atomic<std::size_t> handed = 0;
    std::promise<void> go;
    auto gate = go.get_future().share();
    StagingPipe pipe{[&](std::string_view chunk) -> std::expected<void, std::string> {
                         gate.wait();
                         EXPECT_LE(chunk.size(), 10u);
                         consumed.append(chunk);
                         return {};
                     },
                     threads.poster(), 10, 2};
    std::string sent;
    int waits = 0;
    std::thread receiver{[&] {
        for (int i = 0; i < 200; ++i) {
            const std::string block(static_cast<std::size_t>(i % 7),
                                    static_cast<char>('a' + i % 26));
            sent += block;
            ASSERT_TRUE(push_when_room(pipe, block, waits));
            handed = sent.size();
        }
    }};
    // Held up by the consumer: no more than the chunk being filled, the one being consumed
    // and two queued can have been handed over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(handed.load(), 4 * 10u + 7);
    go.set_value();
    receiver.join();
    EXPECT_GT(waits, 0);
    EXPECT_EQ(finished(pipe), std::nullopt);
    EXPECT_EQ(consumed, sent);
}

TEST(StagingPipe, APushNeverWaitsAndBytesHeldAlreadyGoWithoutACopy) {
    Threads threads;
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::vector<std::size_t> chunks;
    StagingPipe pipe{[&](std::string_view chunk) -> std::expected<void, std::string> {
                         gate.wait();
                         chunks.push_back(chunk.size());
                         return {};
                     },
                     threads.poster(), 4, 1};
    // However full the queue, a push returns at once; only has_room says no.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pipe.push("abcd"));
    bool resumed = false;
    EXPECT_FALSE(pipe.has_room([&] { resumed = true; }));
    ASSERT_TRUE(pipe.push("ab"));
    ASSERT_TRUE(pipe.push(std::string(100, 'x')));
    go.set_value();
    EXPECT_EQ(finished(pipe), std::nullopt);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(chunks, (std::vector<std::size_t>{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 100}));
    EXPECT_TRUE(pipe.has_room([] {}));
}

TEST(StagingPipe, TheFirstFailureEndsThePipeAndIsReported) {
    Threads threads;
    int calls = 0;
    StagingPipe pipe{[&](std::string_view) -> std::expected<void, std::string> {
                         if (++calls == 2) return std::unexpected(std::string{"disk full"});
                         return {};
                     },
                     threads.poster(), 4, 1};
    bool refused = false;
    int waits = 0;
    for (int i = 0; i < 100 && !refused; ++i) refused = !push_when_room(pipe, "abcd", waits);
    EXPECT_TRUE(refused);
    EXPECT_EQ(pipe.failure(), "disk full");
    EXPECT_EQ(finished(pipe), "disk full");
    EXPECT_EQ(calls, 2);
}

TEST(StagingPipe, TheLastPartialChunkIsWrittenWhenTheBodyEnds) {
    Threads threads;
    std::string consumed;
    StagingPipe pipe{[&](std::string_view chunk) -> std::expected<void, std::string> {
                         consumed.append(chunk);
                         return {};
                     },
                     threads.poster(), 1024, 4};
    ASSERT_TRUE(pipe.push("short body"));
    EXPECT_EQ(consumed, "");  // nothing handed over before the chunk fills or the body ends
    EXPECT_EQ(finished(pipe), std::nullopt);
    EXPECT_EQ(consumed, "short body");
    // With nothing waiting, the end is told at once.
    EXPECT_EQ(finished(pipe), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
