#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/connection_sockets.hpp"
#include "support/exchange.hpp"
#include "support/http_client.hpp"

namespace tarnwick {

class TransferCore;

// The certificate locations OpenSSL programs honour; libcurl reads neither on its own.
struct CertificateLocations {
    std::optional<std::string> file;
    std::optional<std::string> dir;
};

CertificateLocations certificate_locations();

// One libcurl easy transfer: an exchange's request as libcurl makes it, with the redirects
// libcurl follows itself (the core decides whether it may). Its callbacks run on the
// client's thread, inside curl_multi_perform.
struct CurlTransfer final : Exchange {
    CURL* easy = nullptr;
    TransferCore* core = nullptr;          // where its callbacks report
    ConnectionSockets* sockets = nullptr;  // where its connections' sockets are noted
    std::string sent_url;                  // `url` with its host in the form it is connected to
    curl_slist* headers = nullptr;         // the request's own headers (If-Range)
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool in_multi = false;       // added to the multi handle
    bool resuming = false;       // libcurl hands over what it kept while paused
    int local_port = 0;          // of the connection that carries it, once it has one
    int socket_error = 0;        // why the last socket could not be opened
    bool first_head = true;      // no head has come from the origin yet
    bool location_seen = false;  // the head being read names a redirect target
    std::string location;        // that target, as the server wrote it
    ResponseHead head;           // the head being read, as a receiver is told of it

    CurlTransfer() = default;
    ~CurlTransfer() override;

    // Forgets what an earlier start of it read: it goes (again) from its first head.
    void restart();
};

// The transfer for a GET of `url` with `options`, configured and ready to be added to a multi
// handle; a builder error when it cannot be made.
std::expected<std::unique_ptr<CurlTransfer>, HttpError> make_curl_transfer(
    const std::string& url, const RequestOptions& options, const CertificateLocations& certificates,
    ConnectionSockets& sockets, TransferCore& core);

}  // namespace tarnwick
