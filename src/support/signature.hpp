#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/der.hpp"
#include "support/file_error.hpp"
#include "support/key_files.hpp"

// Release signatures: ECDSA over the P-256 curve with SHA-256, through libcrypto on POSIX and
// BCrypt on Windows. Failures carry one line of text.
namespace tarnwick {

// A new key pair from the system's random source.
std::expected<ReleaseKeyPair, std::string> make_release_key();

// The signature of `message` (hashed with SHA-256 here).
std::expected<ReleaseSignature, std::string> sign_release(const ReleaseKeyPair& key,
                                                          std::string_view message);

// Whether `signature` is the key's signature of `message`. A key that the system does not
// take as a point of the curve fails.
std::expected<bool, std::string> verify_release(const ReleasePublicKey& key,
                                                std::string_view message,
                                                const ReleaseSignature& signature);

// Creates the file at `path`, which must not exist (nor anything else at that path, a
// dangling link included), and writes `text` into it. A private key's file is readable and
// writable by its owner alone from its creation on. Fails with the system's error.
std::expected<void, FileError> write_new_key_file(const std::string& path, std::string_view text,
                                                  bool private_key);

}  // namespace tarnwick
