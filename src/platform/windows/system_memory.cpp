#include "support/system_memory.hpp"

#include <windows.h>

namespace tarnwick {

std::optional<std::uint64_t> physical_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.ullTotalPhys);
}

}  // namespace tarnwick
