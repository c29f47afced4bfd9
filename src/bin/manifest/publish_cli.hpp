#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_exit.hpp"

namespace tarnwick {

// The options of tarnwick-manifest.
struct PublishArgs {
    // The release folder, as given.
    std::string folder;
    // Where to write the manifest: nothing for FOLDER/manifest.json, "-" for standard output.
    std::optional<std::string> output;
    // The private key file that signs the manifest (--sign-key).
    std::optional<std::string> sign_key;
    // Where to make a new key pair instead of a manifest (--new-key): FILE and FILE.pub.
    std::optional<std::string> new_key;
    // The store the release is written into (--store): its objects, block indexes and last
    // its manifest, instead of a manifest beside the release's files.
    std::optional<std::string> store;
    // How many of the store's latest releases keep their objects (--prune); nothing keeps all.
    std::optional<std::uint64_t> prune;
    // The base URL of a host to check instead of publishing (--check), the public key its
    // manifest's signature must verify with (--key) and how many files to fetch at once
    // (--count).
    std::optional<std::string> check;
    std::optional<std::string> check_key;
    std::uint64_t count = 8;
};

// Parses the command line (program path first), as raw bytes. Pure: prints nothing. The
// folder and the output file may be any bytes the system accepts as a path; option names
// must be UTF-8.
std::variant<PublishArgs, CliExit> parse_publish_command_line(const std::vector<std::string>& argv);

}  // namespace tarnwick
