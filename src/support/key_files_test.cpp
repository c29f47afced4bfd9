#include "support/key_files.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "support/der.hpp"

namespace tarnwick {
namespace {

ReleaseKeyPair sample_pair() {
    ReleaseKeyPair pair;
    for (std::size_t i = 0; i < pair.scalar.size(); ++i) pair.scalar[i] = static_cast<unsigned char>(i + 1);
    pair.public_key.point[0] = 4;
    for (std::size_t i = 1; i < pair.public_key.point.size(); ++i)
        pair.public_key.point[i] = static_cast<unsigned char>(0xFF - i);
    return pair;
}

// The DER inside a PEM text, and a PEM text around DER.
std::string der_of(const std::string& pem) {
    const auto begin = pem.find('\n') + 1;
    std::string body;
    for (char c : pem.substr(begin, pem.rfind("-----END") - begin))
        if (c != '\n') body += c;
    return *base64_decode(body);
}
std::string pem_of(const std::string& label, const std::string& der) {
    return "-----BEGIN " + label + "-----\n" + base64_encode(der) + "\n-----END " + label +
           "-----\n";
}

TEST(KeyFiles, WrittenKeysReadBack) {
    const ReleaseKeyPair pair = sample_pair();
    const std::string public_text = public_key_pem(pair.public_key);
    EXPECT_TRUE(public_text.starts_with("-----BEGIN PUBLIC KEY-----\n"));
    auto public_key = read_public_key("# a comment some tools write\n" + public_text);
    ASSERT_TRUE(public_key) << public_key.error();
    EXPECT_EQ(*public_key, pair.public_key);

    // A file written on Windows keeps its CRLF line endings.
    std::string private_text = private_key_pem(pair);
    for (std::size_t at = 0; (at = private_text.find('\n', at)) != std::string::npos; at += 2)
        private_text.insert(at, "\r");
    auto read = read_private_key(private_text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->scalar, pair.scalar);
    EXPECT_EQ(read->public_key, pair.public_key);
}

TEST(KeyFiles, RefusalsSayWhatIsWrong) {
    const ReleaseKeyPair pair = sample_pair();
    const std::string public_der = der_of(public_key_pem(pair.public_key));
    const std::string private_der = der_of(private_key_pem(pair));
    const auto changed = [](std::string der, std::size_t at, char to) {
        der[at] = to;
        return der;
    };
    struct Case {
        bool private_key;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {false, "", "it holds no \"-----BEGIN PUBLIC KEY-----\" block"},
        {false, private_key_pem(pair), "it holds no \"-----BEGIN PUBLIC KEY-----\" block"},
        {true, public_key_pem(pair.public_key), "it holds no \"-----BEGIN PRIVATE KEY-----\" block"},
        {false, "-----BEGIN PUBLIC KEY-----\nMFkw\n", "its \"-----END PUBLIC KEY-----\" line is missing"},
        {false, pem_of("PUBLIC KEY", public_der).replace(30, 1, "*"), "its key block is not valid base64"},
        {false, pem_of("PUBLIC KEY", public_der.substr(0, 60)), "its key block is not a public key"},
        {false, pem_of("PUBLIC KEY", public_der + "x"), "its key block is not a public key"},
        // Another curve's identifier in place of prime256v1's.
        {false, pem_of("PUBLIC KEY", changed(public_der, 22, '\x08')), "it is not an ECDSA P-256 key"},
        // A compressed point.
        {false, pem_of("PUBLIC KEY", changed(public_der, 26, '\x02')), "its public point is malformed"},
        {true, "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n",
         "it is encrypted; a signing key must be unencrypted (openssl pkcs8 -topk8 -nocrypt "
         "converts it)"},
        {true, "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n",
         "it holds an EC PRIVATE KEY block; a signing key must be PKCS#8 (openssl pkcs8 -topk8 "
         "-nocrypt converts it)"},
        {true, pem_of("PRIVATE KEY", private_der.substr(0, 100)), "its key block is not a PKCS#8 private key"},
        {true, pem_of("PRIVATE KEY", changed(private_der, 26, '\x08')), "it is not an ECDSA P-256 key"},
        // The version of the inner key, 1, made 2.
        {true, pem_of("PRIVATE KEY", changed(private_der, 33, '\x02')), "its key block is not a PKCS#8 private key"},
    };
    for (const auto& c : cases) {
        const std::string error = c.private_key ? read_private_key(c.text).error()
                                                : read_public_key(c.text).error();
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(KeyFiles, PrivateKeyWithoutItsPublicPointIsRefused) {
    // PKCS#8 allows the public point to be left out; signing on Windows needs it.
    const std::string algorithm = der_of(public_key_pem(sample_pair().public_key)).substr(2, 21);
    const std::string ec_key =
        der_element(der_tag::sequence, der_element(der_tag::integer, "\x01") +
                                           der_element(der_tag::octet_string, std::string(32, 'k')));
    const std::string info = der_element(
        der_tag::sequence, der_element(der_tag::integer, std::string(1, '\0')) + algorithm +
                               der_element(der_tag::octet_string, ec_key));
    const auto read = read_private_key(pem_of("PRIVATE KEY", info));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("it does not hold its public key")) << read.error();
}

}  // namespace
}  // namespace tarnwick
