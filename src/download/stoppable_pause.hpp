#pragma once

#include <asio.hpp>
#include <chrono>

namespace tarnwick {

// Waits for `duration` on the calling coroutine's executor, and no longer once a stop is
// requested: a stop ends the pause at once (and one requested before skips it).
asio::awaitable<void> stoppable_pause(std::chrono::steady_clock::duration duration);

}  // namespace tarnwick
