#pragma once

#include <asio.hpp>
#include <expected>

#include "support/run_error.hpp"

namespace tarnwick {

// The update run: parses the command line, guards the install location, fetches and
// parses the manifest, compares the local files, downloads what is out of date and
// launches the game, printing the step report on the way. Help, version and command-line
// errors end the process inside.
asio::awaitable<std::expected<void, RunError>> run_update(int argc, char** argv);

}  // namespace tarnwick
