#pragma once

#include <concepts>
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
// The receiving side never waits: it is the HTTP client's thread, which receives every
// other body too. Instead it asks `has_room` before each block and, while `max_queued`
// chunks wait, stops reading this body until the consumer has caught up. So the memory of
// one body stays within (max_queued + 4) chunks however slow the disk is, as long as no
// block is larger than a chunk.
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

    // The receiving side (one thread at a time). Takes `bytes` at once, whatever waits.
    // False once the consumer failed.
    bool push(std::string_view bytes);
    // The same for bytes the receiver held already, taken as they stand (no copy): they
    // make one chunk of their own, after the one being filled.
    template <class Held>
        requires std::same_as<Held, std::string>
    bool push(Held&& bytes) {
        return push_held(std::move(bytes));
    }
    // Whether fewer than `max_queued` chunks wait (or the consumer failed, which the next
    // push reports). When not, `resume` is kept and called once, on the background thread,
    // as soon as one of them is taken; it replaces one kept before.
    bool has_room(const std::function<void()>& resume);
    // Hands over what the last chunk holds; `done` runs on the background thread once the
    // consumer has taken every byte (or failed), or inside this call when nothing waits.
    // Nothing may be pushed after it until `done` has run.
    void finish(Finished done);
    // The consumer's failure, once there is one.
    std::optional<std::string> failure() const;

    static constexpr std::size_t default_chunk_size = std::size_t{256} << 10;
    static constexpr std::size_t default_max_queued = 8;

  private:
    bool push_held(std::string bytes);
    void enqueue(std::string chunk);
    void drain();

    Consumer consume_;
    Poster post_;
    std::size_t chunk_size_;
    std::size_t max_queued_;
    std::string current_;  // the chunk being filled (receiving side only)

    mutable std::mutex mutex_;
    std::condition_variable idle_;  // the consumer stopped running
    std::function<void()> resume_;  // the receiver's, while it waits for room
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;  // emptied chunks, their memory kept for the next ones
    bool running_ = false;            // a drain job is queued or running
    std::optional<std::string> failure_;
    Finished finished_;
};

}  // namespace tarnwick
