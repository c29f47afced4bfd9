#include "manifest/signature_file.hpp"

#include "support/base64.hpp"
#include "support/der.hpp"

namespace tarnwick {

namespace {

// The longest DER form of two 32-byte numbers is 72 bytes, 96 characters of base64; a few
// more allow for the line ending, and nothing near a large body is ever decoded.
constexpr std::size_t longest_text = 100;

}  // namespace

std::string signature_file_text(const ReleaseSignature& signature) {
    return base64_encode(ecdsa_signature_der(signature)) + "\n";
}

std::expected<ReleaseSignature, std::string> read_signature_file(std::string_view text) {
    if (text.size() > longest_text) {
        return std::unexpected("it is " + std::to_string(text.size()) +
                               " bytes long, more than a signature ever is");
    }
    if (text.ends_with("\n")) text.remove_suffix(1);
    if (text.ends_with("\r")) text.remove_suffix(1);
    if (text.empty()) return std::unexpected(std::string{"it is empty"});
    const auto der = base64_decode(text);
    if (!der) return std::unexpected(std::string{"it is not one line of base64"});
    return read_ecdsa_signature_der(*der);
}

}  // namespace tarnwick
