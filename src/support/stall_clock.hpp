#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarnwick {

// How long a request has gone without a byte, against its stall limit. It runs only while
// the request is the host's to answer: not while it waits inside the client or its library
// for a connection, and not while the receiver of its body has paused it (the updater's own
// doing, say a slow disk, is no stall of the host's). Touched only by the client's thread.
//
// It is fed by counts of the bytes seen rather than by the bytes themselves: a count that
// changed since the last look is a byte that arrived. The request's own count (what its
// callbacks saw, kept by whatever thread they run on) is looked at every time; the
// connection's (the system's count of bytes received, which sees a head or a TLS record
// that arrives a byte at a time) at most once a second while the request is quiet, and once
// more before the request is called stalled.
class StallClock {
  public:
    using Clock = std::chrono::steady_clock;

    explicit StallClock(std::optional<std::chrono::seconds> limit = std::nullopt) : limit_(limit) {}

    std::optional<std::chrono::seconds> limit() const { return limit_; }

    // Handed to the library: it waits for a connection until `under_way`.
    void admitted(Clock::time_point now);
    // It resolves, connects or was given a connection: the clock runs from `now`, if it
    // was waiting for one.
    void under_way(Clock::time_point now);
    // The receiver paused the body, and let it go on at `now`.
    void paused();
    void resumed(Clock::time_point now);

    // The request's own count of bytes seen, at `now`.
    void count(std::uint64_t seen, Clock::time_point now);
    // Whether the connection's count is worth a look at `now`.
    bool wants_look(Clock::time_point now) const;
    // The connection's count, as looked at `now`; nothing when the system does not say.
    void looked(std::optional<std::uint64_t> received, Clock::time_point now);

    // Whether the request has gone the whole limit without a byte, as of `now`.
    bool stalled(Clock::time_point now) const;
    // When it will have, if nothing arrives; nothing while the clock does not run.
    std::optional<Clock::time_point> due() const;

  private:
    bool running() const { return limit_ && !waiting_ && !paused_; }

    std::optional<std::chrono::seconds> limit_;
    bool waiting_ = true;
    bool paused_ = false;
    Clock::time_point last_byte_at_{};
    std::uint64_t seen_ = 0;
    std::optional<std::uint64_t> received_;
    Clock::time_point looked_at_{};
};

}  // namespace tarnwick
