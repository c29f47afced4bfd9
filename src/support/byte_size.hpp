#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// A count of bytes in the largest unit (B, KiB, MiB, GiB, TiB) that keeps it at 1 or more:
// "512 B", "1.2 GiB", "48 MiB". One decimal below 10; cut, not rounded, so that a part never
// shows as much as the whole.
std::string byte_size(std::uint64_t bytes);

}  // namespace tarnwick
