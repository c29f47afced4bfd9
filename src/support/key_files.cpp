#include "support/key_files.hpp"

#include <algorithm>
#include <optional>

#include "support/base64.hpp"
#include "support/der.hpp"

namespace tarnwick {

namespace {

using namespace std::string_view_literals;

// AlgorithmIdentifier { id-ecPublicKey, prime256v1 }, as DER.
constexpr std::string_view p256_algorithm =
    "\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"sv;
constexpr std::string_view p256_curve = "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"sv;

constexpr std::string_view not_p256 = "it is not an ECDSA P-256 key";

std::string_view bytes_of(const auto& array) {
    return {reinterpret_cast<const char*>(array.data()), array.size()};
}

std::string pem(std::string_view label, std::string_view der) {
    const std::string text = base64_encode(der);
    std::string out = "-----BEGIN " + std::string{label} + "-----\n";
    for (std::size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
    return out + "-----END " + std::string{label} + "-----\n";
}

// The DER inside the first PEM block with this label; text around the block (such as the
// comments some tools put before it) is left alone.
std::expected<std::string, std::string> pem_block(std::string_view text, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string{label} + "-----";
    const std::string end = "-----END " + std::string{label} + "-----";
    const auto start = text.find(begin);
    if (start == std::string_view::npos) {
        if (label == "PRIVATE KEY" && text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") !=
                                          std::string_view::npos) {
            return std::unexpected(
                "it is encrypted; a signing key must be unencrypted (openssl pkcs8 -topk8 "
                "-nocrypt converts it)");
        }
        if (label == "PRIVATE KEY" &&
            text.find("-----BEGIN EC PRIVATE KEY-----") != std::string_view::npos) {
            return std::unexpected(
                "it holds an EC PRIVATE KEY block; a signing key must be PKCS#8 (openssl "
                "pkcs8 -topk8 -nocrypt converts it)");
        }
        return std::unexpected("it holds no \"" + begin + "\" block");
    }
    const auto body = start + begin.size();
    const auto stop = text.find(end, body);
    if (stop == std::string_view::npos) return std::unexpected("its \"" + end + "\" line is missing");
    std::string joined;
    for (char c : text.substr(body, stop - body)) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') joined.push_back(c);
    }
    auto der = base64_decode(joined);
    if (!der) return std::unexpected("its key block is not valid base64");
    return std::move(*der);
}

std::optional<ReleasePublicKey> point_of(std::string_view bit_string) {
    // No unused bits, then the uncompressed point.
    ReleasePublicKey key;
    if (bit_string.size() != 1 + key.point.size() || bit_string[0] != 0 || bit_string[1] != 4)
        return std::nullopt;
    std::copy(bit_string.begin() + 1, bit_string.end(), key.point.begin());
    return key;
}

}  // namespace

std::string public_key_pem(const ReleasePublicKey& key) {
    const std::string bits =
        der_element(der_tag::bit_string, std::string(1, '\0') + std::string{bytes_of(key.point)});
    return pem("PUBLIC KEY", der_element(der_tag::sequence, std::string{p256_algorithm} + bits));
}

std::string private_key_pem(const ReleaseKeyPair& key) {
    const std::string ec_private_key = der_element(
        der_tag::sequence,
        der_element(der_tag::integer, "\x01"sv) +
            der_element(der_tag::octet_string, bytes_of(key.scalar)) +
            der_element(0xA1, der_element(der_tag::bit_string,
                                          std::string(1, '\0') +
                                              std::string{bytes_of(key.public_key.point)})));
    const std::string info =
        der_element(der_tag::sequence, der_element(der_tag::integer, "\x00"sv) +
                                           std::string{p256_algorithm} +
                                           der_element(der_tag::octet_string, ec_private_key));
    return pem("PRIVATE KEY", info);
}

std::expected<ReleasePublicKey, std::string> read_public_key(std::string_view text) {
    auto der = pem_block(text, "PUBLIC KEY");
    if (!der) return std::unexpected(std::move(der.error()));
    DerReader outer{*der};
    const auto info = outer.take(der_tag::sequence);
    if (!info || !outer.done()) return std::unexpected("its key block is not a public key");
    DerReader fields{*info};
    const auto algorithm = fields.take(der_tag::sequence);
    const auto bits = fields.take(der_tag::bit_string);
    if (!algorithm || !bits || !fields.done())
        return std::unexpected("its key block is not a public key");
    if (der_element(der_tag::sequence, *algorithm) != p256_algorithm)
        return std::unexpected(std::string{not_p256});
    const auto key = point_of(*bits);
    if (!key) return std::unexpected("its public point is malformed");
    return *key;
}

std::expected<ReleaseKeyPair, std::string> read_private_key(std::string_view text) {
    auto der = pem_block(text, "PRIVATE KEY");
    if (!der) return std::unexpected(std::move(der.error()));
    const std::string malformed = "its key block is not a PKCS#8 private key";
    DerReader outer{*der};
    const auto info = outer.take(der_tag::sequence);
    if (!info || !outer.done()) return std::unexpected(malformed);
    DerReader fields{*info};
    const auto version = fields.take(der_tag::integer);
    const auto algorithm = fields.take(der_tag::sequence);
    const auto wrapped = fields.take(der_tag::octet_string);
    // Attributes ([0]) may follow; nothing a signature needs is in them.
    if (!version || *version != "\x00"sv || !algorithm || !wrapped) return std::unexpected(malformed);
    if (der_element(der_tag::sequence, *algorithm) != p256_algorithm)
        return std::unexpected(std::string{not_p256});

    DerReader inner{*wrapped};
    const auto ec_key = inner.take(der_tag::sequence);
    if (!ec_key || !inner.done()) return std::unexpected(malformed);
    DerReader parts{*ec_key};
    const auto ec_version = parts.take(der_tag::integer);
    const auto scalar = parts.take(der_tag::octet_string);
    ReleaseKeyPair pair;
    if (!ec_version || *ec_version != "\x01"sv || !scalar || scalar->size() != pair.scalar.size())
        return std::unexpected(malformed);
    std::copy(scalar->begin(), scalar->end(), pair.scalar.begin());
    if (parts.next_is(0xA0)) {
        const auto parameters = parts.take(0xA0);
        if (!parameters || *parameters != p256_curve) return std::unexpected(std::string{not_p256});
    }
    const auto public_part = parts.take(0xA1);
    if (!public_part) {
        return std::unexpected(
            "it does not hold its public key (write it with openssl genpkey, or with "
            "tarnwick-manifest --new-key)");
    }
    DerReader public_fields{*public_part};
    const auto bits = public_fields.take(der_tag::bit_string);
    const auto key = bits ? point_of(*bits) : std::nullopt;
    if (!key || !public_fields.done() || !parts.done())
        return std::unexpected("its public point is malformed");
    pair.public_key = *key;
    return pair;
}

}  // namespace tarnwick
