#include "support/signature.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Signature, SignsAndVerifiesOnlyTheSignedBytesWithTheSigningKey) {
    const auto key = make_release_key();
    ASSERT_TRUE(key) << key.error();
    const auto other = make_release_key();
    ASSERT_TRUE(other) << other.error();
    const std::string message = "{\n  \"files\": {}\n}\n";
    const auto signature = sign_release(*key, message);
    ASSERT_TRUE(signature) << signature.error();

    // Through the key file and the signature's DER, as the files carry them.
    const auto public_key = read_public_key(public_key_pem(key->public_key));
    const auto signature_read = read_ecdsa_signature_der(ecdsa_signature_der(*signature));
    ASSERT_TRUE(public_key && signature_read);
    EXPECT_EQ(verify_release(*public_key, message, *signature_read), true);

    ReleaseSignature flipped = *signature;
    flipped[40] ^= 1;
    struct Case {
        const ReleasePublicKey& key;
        std::string message;
        const ReleaseSignature& signature;
    };
    const Case refused[] = {
        {key->public_key, message + " ", *signature},
        {key->public_key, message.substr(1), *signature},
        {other->public_key, message, *signature},
        {key->public_key, message, flipped},
    };
    for (const auto& c : refused) EXPECT_EQ(verify_release(c.key, c.message, c.signature), false);

    // A point that is not on the curve is no key at all: it verifies nothing. libcrypto
    // refuses it outright; BCrypt under Wine takes it in and then verifies nothing with it.
    ReleasePublicKey off_curve = key->public_key;
    off_curve.point[64] ^= 1;
    const auto verified = verify_release(off_curve, message, *signature);
    EXPECT_FALSE(verified && *verified);
}

}  // namespace
}  // namespace tarnwick
