#include "manifest/signature_file.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace tarnwick {
namespace {

std::string line_of(const std::string& der) { return base64_encode(der) + "\n"; }

TEST(SignatureFile, WrittenSignaturesReadBack) {
    // Numbers with the high bit set (a zero byte goes before them) and with leading zeros
    // (left out, and put back on reading).
    ReleaseSignature high{}, small{};
    high.fill(0xAB);
    small[31] = 7;
    small[63] = 0x80;
    for (const auto& signature : {high, small}) {
        const std::string text = signature_file_text(signature);
        EXPECT_TRUE(text.ends_with("\n"));
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        auto read = read_signature_file(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, signature);
        EXPECT_TRUE(read_signature_file(text.substr(0, text.size() - 1) + "\r\n"));
        EXPECT_TRUE(read_signature_file(text.substr(0, text.size() - 1)));
    }
    EXPECT_EQ(line_of(std::string{"\x30\x06\x02\x01\x07\x02\x01\x01", 8}),
              signature_file_text([] {
                  ReleaseSignature s{};
                  s[31] = 7;
                  s[63] = 1;
                  return s;
              }()));
}

TEST(SignatureFile, RefusalsSayWhatIsWrong) {
    const std::string good = signature_file_text([] {
        ReleaseSignature s{};
        s.fill(0x11);
        return s;
    }());
    const std::string r32(32, '\x11');
    const auto sig = [](const std::string& r, const std::string& s) {
        return line_of("\x30" + std::string(1, static_cast<char>(r.size() + s.size() + 4)) +
                       "\x02" + std::string(1, static_cast<char>(r.size())) + r + "\x02" +
                       std::string(1, static_cast<char>(s.size())) + s);
    };
    const std::string not_der = "it does not hold a DER ECDSA signature";
    const std::string numbers = "its numbers are not those of a P-256 signature";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "it is empty"},
        {"\n", "it is empty"},
        {good.substr(0, 41), "it is not one line of base64"},
        {good.substr(0, 40), not_der},
        {good + "\n", "it is not one line of base64"},
        {" " + good, "it is not one line of base64"},
        {std::string(101, 'A'), "it is 101 bytes long, more than a signature ever is"},
        {"<html>not found</html>", "it is not one line of base64"},
        {line_of(std::string{"\x30\x03\x02\x01\x01", 5}), not_der},
        {line_of(std::string{"\x31\x06\x02\x01\x07\x02\x01\x01", 8}), not_der},
        {line_of(std::string{"\x30\x06\x02\x01\x07\x02\x01\x01\x00", 9}), not_der},
        {line_of(std::string{"\x30\x09\x02\x01\x07\x02\x01\x01\x02\x01\x01", 11}), not_der},
        {sig("\x80", r32), numbers},                              // negative
        {sig(std::string{"\x00\x11", 2}, r32), numbers},          // a zero byte not needed
        {sig(std::string(1, '\0'), r32), numbers},                // zero
        {sig(std::string(33, '\x11'), r32), numbers},             // too large
        {sig(r32, ""), numbers},                                  // empty
    };
    for (const auto& c : cases) {
        const auto read = read_signature_file(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace tarnwick
