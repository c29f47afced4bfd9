#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// The sockets the client's connections use, found by their local port: libcurl names a
// request's connection only by its addresses, and the stall clock asks the system how many
// bytes that connection has received (libcurl hands over only whole header lines and
// decoded blocks, so a head or a TLS record that arrives a byte at a time shows only there).
// Touched only by the client's thread.
class ConnectionSockets {
  public:
    void opened(curl_socket_t socket) { unnamed_.push_back(socket); }
    void closed(curl_socket_t socket);
    // Bytes received so far by the connection whose local port is `port`; nothing when
    // it is not one of these or the system does not say.
    std::optional<std::uint64_t> bytes_received(int port);

  private:
    std::vector<curl_socket_t> unnamed_;
    std::unordered_map<int, curl_socket_t> by_port_;
};

}  // namespace tarnwick
