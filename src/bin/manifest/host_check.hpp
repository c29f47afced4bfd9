#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "support/run_error.hpp"

namespace tarnwick {

struct HostCheckArgs {
    // The base URL under which manifest.json is served, as the updater is given it.
    std::string url;
    // The public key file that the manifest's signature must verify with.
    std::optional<std::string> key;
    // How many files are fetched at once.
    std::uint64_t count = 8;
};

// Fetches the manifest (checking its signature with the key when one is given), then every
// listed file or object, digesting it, and asks for one byte of the largest with a Range
// request; prints on standard output what a studio needs to change on the host. Returns
// whether the host serves the release exactly; fails (nothing checked) when the key file
// cannot be read or the client cannot be made.
std::expected<bool, RunError> check_host(const HostCheckArgs& args);

}  // namespace tarnwick
