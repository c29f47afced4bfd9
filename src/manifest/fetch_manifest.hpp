#pragma once

#include <asio.hpp>
#include <expected>
#include <string>

#include "manifest/manifest.hpp"
#include "support/http_client.hpp"
#include "support/key_files.hpp"
#include "support/run_error.hpp"
#include "support/settings.hpp"

namespace tarnwick {

// GETs base_url + "manifest.json" (whatever the status), decodes the body by its charset
// and parses it. With a release key, first GETs "manifest.json.sig" beside it and checks
// it over the body's bytes as received. Retries and the stall limit are the settings'. Fails with the client's error text, the reader's
// message, or one line that says why the signature was refused, unwrapped. On failure,
// `unreachable` (when given) tells whether the host could not be reached at all.
asio::awaitable<std::expected<Manifest, RunError>> fetch_manifest(
    HttpClient& client, std::string base_url, const Settings& settings,
    const ReleasePublicKey* release_key = nullptr, bool* unreachable = nullptr);

}  // namespace tarnwick
