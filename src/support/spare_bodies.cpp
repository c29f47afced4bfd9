/*
 * Stores emptied bodies with their budget leases under one mutex; put adds one, take moves the
 * tightest fit out.
 */
#include "support/spare_bodies.hpp"

namespace tarnwick {

void SpareBodies::put(std::string body, MemoryLease lease) {
    if (body.capacity() < reusable_body) return;
    body.clear();
    // Clearing keeps the allocation, so the lease must cover the whole capacity.
    if (!lease.hold(body.capacity())) return;
    std::lock_guard lock{mutex_};
    if (spare_.size() < max_spare_bodies) spare_.push_back(Spare{std::move(body), std::move(lease)});
}

std::optional<std::pair<std::string, MemoryLease>> SpareBodies::take(std::size_t size) {
    std::lock_guard lock{mutex_};
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        const std::size_t capacity = it->body.capacity();
        // For 3 MiB, a 4 MiB body fits (2 <= 3) and an 8 MiB one does not (4 > 3).
        const bool fits = capacity >= size && capacity / 2 <= size;
        if (fits && (best == spare_.end() || capacity < best->body.capacity())) best = it;
    }
    if (best == spare_.end()) return std::nullopt;
    std::pair<std::string, MemoryLease> taken{std::move(best->body), std::move(best->lease)};
    spare_.erase(best);
    return taken;
}

}  // namespace tarnwick
