#include "manifest/signature_file.hpp"

#include <algorithm>
#include <optional>

#include "support/base64.hpp"
#include "support/der.hpp"

namespace tarnwick {

namespace {

// The longest DER form of two 32-byte numbers is 72 bytes, 96 characters of base64; a few
// more allow for the line ending, and nothing near a large body is ever decoded.
constexpr std::size_t longest_text = 100;

// A DER INTEGER holding a number of 1 to 32 bytes, left-padded into `out`.
bool read_number(std::string_view content, unsigned char* out) {
    if (content.empty()) return false;
    // Negative numbers, and a leading zero byte that is not needed, are not DER.
    if ((static_cast<unsigned char>(content[0]) & 0x80) != 0) return false;
    if (content.size() > 1 && content[0] == 0 && (static_cast<unsigned char>(content[1]) & 0x80) == 0)
        return false;
    if (content.size() == 33 && content[0] == 0) content.remove_prefix(1);  // before a high bit
    if (content.size() > 32) return false;
    std::fill(out, out + 32, 0);
    std::copy(content.begin(), content.end(), out + (32 - content.size()));
    return std::any_of(out, out + 32, [](unsigned char b) { return b != 0; });
}

std::string number_der(const unsigned char* number) {
    std::size_t start = 0;
    while (start < 31 && number[start] == 0) ++start;
    std::string content;
    if ((number[start] & 0x80) != 0) content.push_back('\0');
    content.append(reinterpret_cast<const char*>(number + start), 32 - start);
    return der_element(der_tag::integer, content);
}

}  // namespace

std::string signature_file_text(const ReleaseSignature& signature) {
    const std::string der = der_element(
        der_tag::sequence, number_der(signature.data()) + number_der(signature.data() + 32));
    return base64_encode(der) + "\n";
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
    DerReader outer{*der};
    const auto sequence = outer.take(der_tag::sequence);
    if (!sequence || !outer.done())
        return std::unexpected(std::string{"it does not hold a DER ECDSA signature"});
    DerReader numbers{*sequence};
    const auto r = numbers.take(der_tag::integer);
    const auto s = numbers.take(der_tag::integer);
    if (!r || !s || !numbers.done())
        return std::unexpected(std::string{"it does not hold a DER ECDSA signature"});
    ReleaseSignature signature{};
    if (!read_number(*r, signature.data()) || !read_number(*s, signature.data() + 32))
        return std::unexpected(std::string{"its numbers are not those of a P-256 signature"});
    return signature;
}

}  // namespace tarnwick
