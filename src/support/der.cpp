#include "support/der.hpp"

namespace tarnwick {

std::optional<std::string_view> DerReader::take(unsigned char tag) {
    if (rest_.size() < 2 || static_cast<unsigned char>(rest_[0]) != tag) return std::nullopt;
    const auto first = static_cast<unsigned char>(rest_[1]);
    std::size_t header = 2;
    std::size_t length = first;
    if (first >= 0x80) {
        // Long form: 1 or 2 length bytes are plenty for anything a key or signature holds.
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 2 || rest_.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(rest_[2 + i]);
        // The shortest form only: one byte string, one encoding.
        if (length < 0x80 || (count == 2 && length < 0x100)) return std::nullopt;
        header += count;
    }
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
        out.push_back(static_cast<char>(0x82));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    }
    out += content;
    return out;
}

}  // namespace tarnwick
