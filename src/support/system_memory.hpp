#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// The machine's physical memory in bytes; nothing when the system does not say.
std::optional<std::uint64_t> physical_memory();

}  // namespace tarnwick
