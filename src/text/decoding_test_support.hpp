#pragma once

// Shared by the decoder tests: byte sequences written as hex and tables of expected text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "text/text_decoding.hpp"

namespace tarnwick::test {

// "81 30 ff" -> the three bytes 0x81 0x30 0xFF.
inline std::string hex_bytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes +=
            static_cast<char>(std::strtoul(std::string{hex.substr(i, 2)}.c_str(), nullptr, 16));
        i += 2;
    }
    return bytes;
}

struct DecodeCase {
    const char* bytes;  // hex
    const char* text;   // expected UTF-8
};

// Decodes every case's bytes with `label` and compares with its text.
template <std::size_t N>
void expect_decodes(std::string_view label, const DecodeCase (&cases)[N]) {
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decode_text(hex_bytes(c.bytes), label), c.text)
            << "label " << label << ", bytes " << c.bytes;
    }
}

}  // namespace tarnwick::test
