#pragma once

#include <expected>
#include <optional>
#include <string>

#include "manifest/manifest.hpp"
#include "manifest/published_time.hpp"
#include "support/run_error.hpp"

// What an updater with a built-in release key remembers in the installation folder: when
// the newest release it installed there was published, so that a signed but older release
// is never installed over it.
namespace tarnwick {

// The file's name in the installation folder: a dot and the program's name, which no game
// file is called.
inline constexpr const char* release_record_name = ".tarnwick-release";

// The signed manifest's publication time, checked against the record in `install_dir`.
// Returns the time to record once the update completes. Fails, in one line, when the
// manifest carries no valid time, when the record cannot be read, or when the manifest is
// older than the release installed (the player's words).
std::expected<PublishedTime, RunError> check_release_freshness(const Manifest& manifest,
                                                               const std::string& install_dir);

// Records the manifest's time as the newest installed, whole (through a temporary file and
// a rename), unless the record already holds a later one. Fails with the system's message
// under a line that names the file.
std::expected<void, RunError> record_installed_release(const Manifest& manifest,
                                                       const std::string& install_dir);

}  // namespace tarnwick
