#include "download/transfer_rate.hpp"

namespace tarnwick {

TransferRate::TransferRate(Clock::duration window, Clock::duration least)
    : window_(window), least_(least) {}

void TransferRate::restart(Clock::time_point now, std::uint64_t done) {
    samples_.clear();
    samples_.push_back({now, done});
}

void TransferRate::sample(Clock::time_point now, std::uint64_t done) {
    if (samples_.empty() || done < samples_.back().done || now < samples_.back().at) {
        restart(now, done);
        return;
    }
    samples_.push_back({now, done});
    // Keep one sample at least a window old, so that the speed always spans a whole window
    // once the transfer has run that long.
    while (samples_.size() > 2 && now - samples_[1].at >= window_) samples_.pop_front();
}

std::optional<std::uint64_t> TransferRate::bytes_per_second() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const Clock::duration span = last.at - first.at;
    if (span < least_ || span <= Clock::duration::zero()) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<std::uint64_t>(static_cast<double>(last.done - first.done) / seconds);
}

}  // namespace tarnwick
