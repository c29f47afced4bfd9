#include "support/interrupt.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace tarnwick {

namespace {

// The wakes waiting for a stop. Never destroyed: a stop may be requested by a thread of the
// system's while the process ends.
struct Wakes {
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> waiting;
    std::uint64_t last_id = 0;
};

Wakes& wakes() {
    static Wakes* const all = new Wakes;
    return *all;
}

std::atomic<bool> stop_requested{false};

}  // namespace

bool interrupted() { return stop_requested.load(std::memory_order_acquire); }

void request_stop() {
    Wakes& all = wakes();
    std::lock_guard lock{all.mutex};
    if (stop_requested.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, wake] : all.waiting) wake();
}

InterruptWake::InterruptWake(std::function<void()> wake) {
    Wakes& all = wakes();
    std::lock_guard lock{all.mutex};
    if (interrupted()) {
        wake();
        return;
    }
    id_ = ++all.last_id;
    all.waiting.emplace(id_, std::move(wake));
}

InterruptWake::~InterruptWake() {
    if (id_ == 0) return;
    Wakes& all = wakes();
    std::lock_guard lock{all.mutex};
    all.waiting.erase(id_);
}

}  // namespace tarnwick
