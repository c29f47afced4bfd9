/*
 * A timed wait on a thread paces the callback: a timeout runs it, and the destructor's flag ends
 * the loop.
 */
#include "download/board_ticker.hpp"

#include <utility>

namespace tarnwick {

BoardTicker::BoardTicker(std::chrono::steady_clock::duration interval, std::function<void()> tick)
    : thread_([this, interval, tick = std::move(tick)] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
              // Released so that the destructor can set the flag during a tick.
              lock.unlock();
              tick();
              lock.lock();
          }
      }) {}

BoardTicker::~BoardTicker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace tarnwick
