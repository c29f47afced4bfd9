#include "download/stoppable_pause.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/interrupt.hpp"

namespace tarnwick {
namespace {

// Two pauses of an hour, one after the other; `ended` is set after both.
asio::awaitable<void> two_pauses(bool& ended) {
    auto first = stoppable_pause(std::chrono::hours{1});
    co_await std::move(first);
    auto second = stoppable_pause(std::chrono::hours{1});
    co_await std::move(second);
    ended = true;
}

// A stop is for the whole process: it is requested in the child process of a death test.
TEST(StoppablePauseDeathTest, AStopEndsAPauseAndSkipsTheNextOne) {
    EXPECT_EXIT(
        {
            asio::io_context context;
            bool both_ended = false;
            asio::co_spawn(context, two_pauses(both_ended), asio::detached);
            std::thread stopper{[] {
                std::this_thread::sleep_for(std::chrono::milliseconds{50});
                request_stop();
            }};
            // Returns once nothing waits: the timers were cancelled, not left to run out.
            context.run();
            stopper.join();
            std::exit(both_ended && interrupted() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick
