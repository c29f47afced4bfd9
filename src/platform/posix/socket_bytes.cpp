// The kernel's own tcp_info: the C library's copy, which other headers of the program pull
// in, stops before the byte counters. This file includes nothing else of the network's.
#include "platform/posix/socket_bytes.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace tarnwick {

std::optional<std::uint64_t> socket_bytes_received(int socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    constexpr auto needed =
        offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received);
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < needed) {
        return std::nullopt;
    }
    return info.tcpi_bytes_received;
}

}  // namespace tarnwick
