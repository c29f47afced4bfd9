#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

// The release key's files: ECDSA P-256 keys as PEM text that the openssl tool reads too.
namespace tarnwick {

// The public point, uncompressed: 0x04, then X and Y, 32 bytes each, big-endian.
struct ReleasePublicKey {
    std::array<unsigned char, 65> point{};
    friend bool operator==(const ReleasePublicKey&, const ReleasePublicKey&) = default;
};

// The private scalar (32 bytes, big-endian) with its public point, which signing on Windows
// needs beside it.
struct ReleaseKeyPair {
    std::array<unsigned char, 32> scalar{};
    ReleasePublicKey public_key;
};

// "-----BEGIN PUBLIC KEY-----": a SubjectPublicKeyInfo.
std::string public_key_pem(const ReleasePublicKey& key);
// "-----BEGIN PRIVATE KEY-----": an unencrypted PKCS#8 PrivateKeyInfo that holds the public
// point too.
std::string private_key_pem(const ReleaseKeyPair& key);

// Reads a public key file's text. Fails with what is wrong with it, in one line: no PEM
// block of that kind, text that is not base64, or a key that is no ECDSA P-256 key.
std::expected<ReleasePublicKey, std::string> read_public_key(std::string_view text);

// Reads a private key file's text, with the same kinds of failure; an encrypted or SEC1 key
// and one without its public point are refused with what to do instead.
std::expected<ReleaseKeyPair, std::string> read_private_key(std::string_view text);

}  // namespace tarnwick
