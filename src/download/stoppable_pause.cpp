#include "download/stoppable_pause.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "support/interrupt.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

asio::awaitable<void> stoppable_pause(std::chrono::steady_clock::duration duration) {
    if (interrupted()) co_return;
    asio::steady_timer timer{co_await asio::this_coro::executor, duration};
    // The timer and a stop race to end the pause; whichever comes second finds it ended.
    struct Ending {
        std::mutex mutex;
        Waiter<> waiter;
    };
    auto ending = std::make_shared<Ending>();
    auto end = [ending] {
        Waiter<> waiter;
        {
            std::lock_guard lock{ending->mutex};
            waiter = std::move(ending->waiter);
        }
        if (waiter) waiter();
    };
    std::optional<InterruptWake> wake;
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto ended = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
            {
                std::lock_guard lock{ending->mutex};
                ending->waiter = Waiter<>{std::move(handler)};
            }
            timer.async_wait([end](const std::error_code&) { end(); });
            wake.emplace(end);
        },
        asio::use_awaitable);
    co_await std::move(ended);
    wake.reset();
    // A timer still running after a stop must not hold up the runtime's end.
    timer.cancel();
}

}  // namespace tarnwick
