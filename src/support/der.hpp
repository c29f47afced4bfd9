#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The little of DER that key files and signatures need: single-byte tags, definite lengths
// in their shortest form.
namespace tarnwick {

struct DerElement {
    unsigned char tag = 0;
    std::string_view content;
};

// Reads elements one after another from a piece of DER.
class DerReader {
  public:
    explicit DerReader(std::string_view bytes) : rest_(bytes) {}

    // The next element when it has this tag and a well-formed length that fits; nothing
    // otherwise (the reader is then left where it was).
    std::optional<std::string_view> take(unsigned char tag);
    // Whether the next element has this tag.
    bool next_is(unsigned char tag) const { return !rest_.empty() && rest_[0] == char(tag); }
    bool done() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// An element: the tag, the length in its shortest form, the content.
std::string der_element(unsigned char tag, std::string_view content);

namespace der_tag {
constexpr unsigned char integer = 0x02;
constexpr unsigned char bit_string = 0x03;
constexpr unsigned char octet_string = 0x04;
constexpr unsigned char object_id = 0x06;
constexpr unsigned char sequence = 0x30;
}  // namespace der_tag

// An ECDSA P-256 signature as r then s, 32 bytes each, big-endian: the form BCrypt signs and
// verifies.
using ReleaseSignature = std::array<unsigned char, 64>;

// The DER ECDSA-Sig-Value (a SEQUENCE of the INTEGERs r and s) that libcrypto signs in and
// that the signature file holds.
std::string ecdsa_signature_der(const ReleaseSignature& signature);

// The (r, s) of a DER ECDSA-Sig-Value. Fails with what is wrong: not such a SEQUENCE, or a
// number that no P-256 signature holds.
std::expected<ReleaseSignature, std::string> read_ecdsa_signature_der(std::string_view der);

}  // namespace tarnwick
