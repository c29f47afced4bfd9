#pragma once

#include <asio.hpp>
#include <expected>
#include <string>

#include "manifest/manifest.hpp"
#include "support/http_client.hpp"
#include "support/run_error.hpp"

namespace tarnwick {

// GETs base_url + "manifest.json" (whatever the status), decodes the body by its charset
// and parses it. Fails with the client's error text or the reader's message, unwrapped.
asio::awaitable<std::expected<Manifest, RunError>> fetch_manifest(HttpClient& client,
                                                                  std::string base_url);

}  // namespace tarnwick
