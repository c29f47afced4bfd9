/*
 * Finds a connection's socket by its local port, to ask how many bytes it has received. New
 * sockets wait in a list; a lookup that misses the map asks the system for the port of each
 * waiting socket and moves those that have one into the map.
 */
#include "platform/posix/connection_sockets.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "platform/posix/socket_bytes.hpp"

namespace tarnwick {

namespace {

int local_port(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

}  // namespace

// Must run before the descriptor is closed, since the system may give the same number to the next
// socket opened.
void ConnectionSockets::closed(curl_socket_t socket) {
    std::erase(unnamed_, socket);
    std::erase_if(by_port_, [socket](const auto& entry) { return entry.second == socket; });
}

std::optional<std::uint64_t> ConnectionSockets::bytes_received(int port) {
    auto found = by_port_.find(port);
    if (found == by_port_.end()) {
        // Sockets get their port when they connect: name the ones not named yet.
        for (curl_socket_t socket : std::exchange(unnamed_, {})) {
            sockaddr_storage address{};
            socklen_t size = sizeof address;
            if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
                local_port(address) == 0) {
                unnamed_.push_back(socket);
                continue;
            }
            by_port_[local_port(address)] = socket;
        }
        found = by_port_.find(port);
        if (found == by_port_.end()) return std::nullopt;
    }
    return socket_bytes_received(found->second);
}

}  // namespace tarnwick
