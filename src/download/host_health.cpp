/*
 * Counts files in a row that could not reach the host, under one mutex, and words the failure once
 * the count is at its limit.
 */
#include "download/host_health.hpp"

namespace tarnwick {

std::optional<std::string> HostHealth::down() const {
    std::lock_guard lock{mutex_};
    if (in_a_row_ < files_to_give_up) return std::nullopt;
    return "not tried: the update server could not be reached for the " +
           std::to_string(in_a_row_) + " files before it";
}

void HostHealth::reached() {
    std::lock_guard lock{mutex_};
    in_a_row_ = 0;
}

void HostHealth::unreachable() {
    std::lock_guard lock{mutex_};
    ++in_a_row_;
}

}  // namespace tarnwick
