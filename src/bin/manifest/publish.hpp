#pragma once

#include <expected>

#include "bin/manifest/publish_cli.hpp"
#include "support/run_error.hpp"

namespace tarnwick {

// Walks the release folder, refuses what would break players' installations, hashes every
// file and writes the manifest whole. Warnings and the progress line go to standard error,
// the closing summary to standard output (unless the manifest itself goes there). Fails
// with every refused path, every unreadable file or the write's failure; nothing is written
// then.
std::expected<void, RunError> publish(const PublishArgs& args);

}  // namespace tarnwick
