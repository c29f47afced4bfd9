#pragma once

#include <asio.hpp>
#include <expected>
#include <string_view>

#include "support/run_error.hpp"

namespace tarnwick {

// The update run: parses the command line, guards the install location, fetches and
// parses the manifest, compares the local files, downloads what is out of date and
// launches the game, printing the step report on the way. Help, version and command-line
// errors end the process inside. `release_key_pem` is the public key file built into the
// program, or empty: with a key, only a manifest signed with it is accepted, and never one
// published before the release installed in the folder.
asio::awaitable<std::expected<void, RunError>> run_update(int argc, char** argv,
                                                          std::string_view release_key_pem);

}  // namespace tarnwick
