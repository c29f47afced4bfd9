/*
 * Converts a P-256 signature between 64 fixed bytes and its DER form. Writing goes from the inside
 * out: number_der cuts each half to its shortest form, and der_element wraps first the numbers,
 * then the pair. Reading goes from the outside in: one DerReader takes the sequence, a second
 * takes both numbers from its content, and read_number pads each back to 32 bytes. What take
 * returns is a view into the caller's bytes, which must outlive it.
 */
#include "support/der.hpp"

#include <algorithm>

namespace tarnwick {

// rest_ is shortened only after every check has passed, which is what leaves the reader in place
// on failure.
std::optional<std::string_view> DerReader::take(unsigned char tag) {
    if (rest_.size() < 2 || static_cast<unsigned char>(rest_[0]) != tag) return std::nullopt;
    const auto first = static_cast<unsigned char>(rest_[1]);
    std::size_t header = 2;
    std::size_t length = first;
    if (first >= 0x80) {
        // Long form: 1 or 2 length bytes are plenty for anything a key or signature holds.
        const std::size_t count = first & 0x7F;
        // A count of 0 (the byte 0x80) is the indefinite length, which DER does not allow. The
        // bytes 0x82 0x01 0x00 give a count of 2 and a length of 256.
        if (count == 0 || count > 2 || rest_.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(rest_[2 + i]);
        // The shortest form only: one byte string, one encoding.
        if (length < 0x80 || (count == 2 && length < 0x100)) return std::nullopt;
        header += count;
    }
    // Here header is at most rest_.size(), so the subtraction cannot wrap.
    if (rest_.size() - header < length) return std::nullopt;
    const std::string_view content = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return content;
}

std::string der_element(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
    } else if (length < 0x100) {
        out.push_back(static_cast<char>(0x81));
        out.push_back(static_cast<char>(length));
    } else {
        // A length of 300 is written as 0x82 0x01 0x2C.
        out.push_back(static_cast<char>(0x82));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    }
    out += content;
    return out;
}

namespace {

// A DER INTEGER holding a number of 1 to 32 bytes, left-padded into `out`.
bool read_number(std::string_view content, unsigned char* out) {
    if (content.empty()) return false;
    // Negative numbers, and a leading zero byte that is not needed, are not DER.
    if ((static_cast<unsigned char>(content[0]) & 0x80) != 0) return false;
    if (content.size() > 1 && content[0] == 0 &&
        (static_cast<unsigned char>(content[1]) & 0x80) == 0)
        return false;
    if (content.size() == 33 && content[0] == 0) content.remove_prefix(1);  // before a high bit
    if (content.size() > 32) return false;
    std::fill(out, out + 32, 0);
    std::copy(content.begin(), content.end(), out + (32 - content.size()));
    // Zero is refused, since r and s of an ECDSA signature start at 1.
    return std::any_of(out, out + 32, [](unsigned char b) { return b != 0; });
}

// The search for the first non-zero byte stops at index 31, so even zero keeps one content byte. A
// first byte with its high bit set gets a zero before it, or the INTEGER would read as negative: a
// full 32-byte number from 0x80 up takes 33 bytes.
std::string number_der(const unsigned char* number) {
    std::size_t start = 0;
    while (start < 31 && number[start] == 0) ++start;
    std::string content;
    if ((number[start] & 0x80) != 0) content.push_back('\0');
    content.append(reinterpret_cast<const char*>(number + start), 32 - start);
    return der_element(der_tag::integer, content);
}

}  // namespace

std::string ecdsa_signature_der(const ReleaseSignature& signature) {
    return der_element(der_tag::sequence,
                       number_der(signature.data()) + number_der(signature.data() + 32));
}

std::expected<ReleaseSignature, std::string> read_ecdsa_signature_der(std::string_view der) {
    DerReader outer{der};
    const auto sequence = outer.take(der_tag::sequence);
    if (!sequence || !outer.done())
        return std::unexpected(std::string{"it does not hold a DER ECDSA signature"});
    DerReader numbers{*sequence};
    const auto r = numbers.take(der_tag::integer);
    const auto s = numbers.take(der_tag::integer);
    // Bytes left after s fail the read, just as bytes after the sequence do above.
    if (!r || !s || !numbers.done())
        return std::unexpected(std::string{"it does not hold a DER ECDSA signature"});
    ReleaseSignature signature{};
    if (!read_number(*r, signature.data()) || !read_number(*s, signature.data() + 32))
        return std::unexpected(std::string{"its numbers are not those of a P-256 signature"});
    return signature;
}

}  // namespace tarnwick
