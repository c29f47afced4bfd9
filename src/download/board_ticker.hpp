#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

// Calls a function every `interval` on a thread of its own, from construction until it goes:
// what redraws the lines whose clock runs between their changes.
class BoardTicker {
  public:
    BoardTicker(std::chrono::steady_clock::duration interval, std::function<void()> tick);
    // Stops the thread and waits for it: the function is not running once this returns.
    ~BoardTicker();
    BoardTicker(const BoardTicker&) = delete;
    BoardTicker& operator=(const BoardTicker&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the members it uses exist
};

}  // namespace tarnwick
