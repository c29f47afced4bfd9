#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Carries a staged body from the thread that receives it to a background thread that hashes
// and writes it, so that decrypting the next bytes overlaps hashing and writing the last
// ones. The receiving side copies bytes into chunks; a full chunk is queued and the
// consumer runs over the queue on the background thread, one chunk at a time and in order.
// At most `max_queued` chunks wait: a receiver that gets ahead waits for the consumer, so the
// memory of one body stays within (max_queued + 4) chunks however slow the disk is.
class StagingPipe {
  public:
    // Takes one chunk; a failure text ends the pipe (the chunks after it are dropped).
    using Consumer = std::function<std::expected<void, std::string>(std::string_view)>;
    // Runs a job on the background thread pool.
    using Poster = std::function<void(std::move_only_function<void()>)>;
    // Told once every byte handed over was consumed, or of the first failure.
    using Finished = std::move_only_function<void(std::optional<std::string>)>;

    StagingPipe(Consumer consume, Poster post, std::size_t chunk_size = default_chunk_size,
                std::size_t max_queued = default_max_queued);
    // Waits for a consumer still running: the pipe is never left behind under it.
    ~StagingPipe();
    StagingPipe(const StagingPipe&) = delete;
    StagingPipe& operator=(const StagingPipe&) = delete;

    // The receiving side (one thread at a time). False once the consumer failed.
    bool push(std::string_view bytes);
    // Hands over what the last chunk holds; `done` runs on the background thread once the
    // consumer has taken every byte (or failed), or inside this call when nothing waits.
    // Nothing may be pushed after it until `done` has run.
    void finish(Finished done);
    // The consumer's failure, once there is one.
    std::optional<std::string> failure() const;

    static constexpr std::size_t default_chunk_size = std::size_t{256} << 10;
    static constexpr std::size_t default_max_queued = 8;

  private:
    void enqueue(std::string chunk);
    void drain();

    Consumer consume_;
    Poster post_;
    std::size_t chunk_size_;
    std::size_t max_queued_;
    std::string current_;  // the chunk being filled (receiving side only)

    mutable std::mutex mutex_;
    std::condition_variable room_;  // the queue shrank, the consumer failed or stopped
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;  // emptied chunks, their memory kept for the next ones
    bool running_ = false;            // a drain job is queued or running
    std::optional<std::string> failure_;
    Finished finished_;
};

}  // namespace tarnwick
