/*
 * Encodes one code point as UTF-8, collecting its one to four bytes in a local buffer before they
 * go to the string together.
 */
#include "manifest/decoder_queue.hpp"

namespace tarnwick {

// Out of line and with one append: every decoder calls this at many places.
void append_utf8(std::string& out, char32_t code_point) {
    char bytes[4];
    std::size_t size = 0;
    if (code_point < 0x80) {
        bytes[size++] = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        bytes[size++] = static_cast<char>(0xC0 | code_point >> 6);
        bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // For 0x20AC the shift by 12 leaves 2, giving 0xE2; the next six bits give 0x82 and the
        // last six 0xAC.
        bytes[size++] = static_cast<char>(0xE0 | code_point >> 12);
        bytes[size++] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        bytes[size++] = static_cast<char>(0xF0 | code_point >> 18);
        bytes[size++] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    out.append(bytes, size);
}

}  // namespace tarnwick
