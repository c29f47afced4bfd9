/*
 * Passes a body's bytes in chunks from the receiving thread to a background job that consumes them
 * in order. `push` fills `current_` without the lock, as only the receiving side uses it;
 * `enqueue` queues full chunks and posts `drain` when no such job exists. `drain` runs until the
 * queue is empty or the consumer fails. `mutex_` guards what both sides share, and callbacks run
 * outside it so that they may call back into the pipe.
 */
#include "download/staging_pipe.hpp"

#include <utility>

namespace tarnwick {

// Zero is raised to one: with empty chunks `push` would never get through its bytes, and with no
// queue allowed `has_room` would refuse until a failure.
StagingPipe::StagingPipe(Consumer consume, Poster post, std::size_t chunk_size,
                         std::size_t max_queued)
    : consume_(std::move(consume)),
      post_(std::move(post)),
      chunk_size_(chunk_size == 0 ? 1 : chunk_size),
      max_queued_(max_queued == 0 ? 1 : max_queued) {}

// The posted job holds a bare `this`, hence the wait. Destroying the pipe from within the consumer
// or a resume call made between chunks would wait for itself.
StagingPipe::~StagingPipe() {
    std::unique_lock lock{mutex_};
    idle_.wait(lock, [&] { return !running_; });
}

bool StagingPipe::push(std::string_view bytes) {
    while (!bytes.empty()) {
        if (current_.capacity() < chunk_size_) current_.reserve(chunk_size_);
        const std::size_t take = std::min(bytes.size(), chunk_size_ - current_.size());
        current_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (current_.size() == chunk_size_) {
            std::string full = std::move(current_);
            current_ = {};
            {
                // This lock ends before `enqueue`, which takes the same non-recursive mutex.
                std::lock_guard lock{mutex_};
                if (failure_) return false;
                if (!spare_.empty()) {
                    current_ = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            enqueue(std::move(full));
        }
    }
    std::lock_guard lock{mutex_};
    return !failure_;
}

bool StagingPipe::push_held(std::string bytes) {
    // The part-filled chunk goes first, or the held bytes would overtake it.
    if (!current_.empty()) enqueue(std::exchange(current_, {}));
    if (!bytes.empty()) enqueue(std::move(bytes));
    std::lock_guard lock{mutex_};
    return !failure_;
}

bool StagingPipe::has_room(const std::function<void()>& resume) {
    std::lock_guard lock{mutex_};
    if (failure_ || queue_.size() < max_queued_) return true;
    // Stored under the lock that saw the full queue, so `drain` cannot take a chunk unnoticed in
    // between. A queue with chunks in it has a drain job, so the call will come.
    resume_ = resume;
    return false;
}

void StagingPipe::enqueue(std::string chunk) {
    bool start = false;
    {
        std::lock_guard lock{mutex_};
        if (failure_) return;
        queue_.push_back(std::move(chunk));
        start = !std::exchange(running_, true);
    }
    // Posted by whoever turned `running_` on, so two jobs never consume at once, and after the
    // lock is released, so a poster that runs the job right away does not deadlock.
    if (start) post_([this] { drain(); });
}

void StagingPipe::finish(Finished done) {
    if (!current_.empty()) enqueue(std::exchange(current_, {}));
    std::optional<std::string> failure;
    {
        std::lock_guard lock{mutex_};
        // `drain` takes `finished_` and clears `running_` under this same lock, so `done` is
        // called either by it or below, not by both.
        if (running_) {
            finished_ = std::move(done);
            return;
        }
        failure = failure_;
    }
    done(std::move(failure));
}

void StagingPipe::drain() {
    for (;;) {
        std::string chunk;
        {
            std::unique_lock lock{mutex_};
            if (queue_.empty() || failure_) {
                queue_.clear();
                // Everything used after the unlock is moved or copied into locals, as the pipe may
                // be gone by then.
                Finished done = std::move(finished_);
                std::optional<std::string> failure = failure_;
                // A receiver still waiting hears of the failure by its next push.
                std::function<void()> resume = std::move(resume_);
                resume_ = nullptr;
                running_ = false;
                // Told while the lock is held: the pipe may go away as soon as it is released.
                idle_.notify_all();
                lock.unlock();
                if (resume) resume();
                if (done) done(std::move(failure));
                return;
            }
            chunk = std::move(queue_.front());
            queue_.pop_front();
        }
        // Consumed without the lock, so the receiver can go on pushing during a slow write.
        auto consumed = consume_(chunk);
        std::function<void()> resume;
        {
            std::lock_guard lock{mutex_};
            if (!consumed) failure_ = std::move(consumed.error());
            chunk.clear();
            // Clearing keeps the chunk's memory for reuse; at most two are kept, which bounds what
            // an idle pipe holds.
            if (spare_.size() < 2) spare_.push_back(std::move(chunk));
            if (resume_ && (failure_ || queue_.size() < max_queued_)) {
                resume = std::move(resume_);
                // A moved-from function is in an unspecified state, so it is emptied by hand to be
                // called just once.
                resume_ = nullptr;
            }
        }
        // Called while this job still runs: the pipe stays until it ends.
        if (resume) resume();
    }
}

std::optional<std::string> StagingPipe::failure() const {
    std::lock_guard lock{mutex_};
    return failure_;
}

}  // namespace tarnwick
