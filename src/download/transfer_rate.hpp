#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarnwick {

// The speed of a transfer over its last few seconds, from samples of its byte count: it
// follows the link as it speeds up or slows down, without jumping at every block. Not
// thread-safe: the board samples it under the line's lock.
class TransferRate {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TransferRate(Clock::duration window = std::chrono::seconds(5),
                          Clock::duration least = std::chrono::seconds(1));

    // Starts over at `done` bytes: what came before (bytes kept from an earlier attempt,
    // another phase) is not part of the speed.
    void restart(Clock::time_point now, std::uint64_t done);

    // Records the count at `now`. A count lower than the last one starts over from it.
    void sample(Clock::time_point now, std::uint64_t done);

    // Bytes per second over the window; nothing until the samples span `least`.
    std::optional<std::uint64_t> bytes_per_second() const;

  private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t done;
    };

    Clock::duration window_;
    Clock::duration least_;
    std::deque<Sample> samples_;
};

}  // namespace tarnwick
