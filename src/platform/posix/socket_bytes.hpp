#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// How many bytes a TCP socket has received in all, as the kernel counts them; nothing when
// it does not say (not a TCP socket, an older kernel).
std::optional<std::uint64_t> socket_bytes_received(int socket);

}  // namespace tarnwick
