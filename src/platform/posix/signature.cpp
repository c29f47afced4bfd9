/*
 * Makes P-256 key pairs, signs and verifies messages with ECDSA over SHA-256, and writes key
 * files. Keys and signatures are held outside libcrypto as raw values: the scalar, the point, and
 * the pair (r, s). Each use therefore converts them, keys through PEM text to DER and then to a
 * libcrypto key object, signatures directly to or from DER. Failures come back as text that
 * includes libcrypto's own reason when it queued one.
 */
#include "support/signature.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/fd_io.hpp"
#include "support/base64.hpp"
#include "support/file_write.hpp"

namespace tarnwick {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// libcrypto's reason for the last failure, or `fallback` when it queued none.
std::string crypto_error(std::string fallback) {
    // Takes the oldest queued error and then empties the queue, so that a leftover entry cannot be
    // reported as the reason for a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fallback + " (" + text + ")";
}

// The key files' DER, which libcrypto reads as it reads the files themselves.
std::string der_of_pem(const std::string& pem) {
    std::string joined;
    // Starting after the first newline skips the header line, and the dashes test below drops the
    // footer. Each line, the last included, has to end in a newline, because end is used without a
    // check.
    for (std::size_t line = pem.find('\n') + 1; line < pem.size();) {
        const std::size_t end = pem.find('\n', line);
        const std::string_view text{pem.data() + line, end - line};
        if (!text.starts_with("-----")) joined += text;
        line = end + 1;
    }
    // Text that does not decode becomes an empty string, which the d2i call then rejects, so
    // callers see one kind of failure: a null key.
    return base64_decode(joined).value_or("");
}

Key public_key_object(const ReleasePublicKey& key) {
    const std::string der = der_of_pem(public_key_pem(key));
    auto data = reinterpret_cast<const unsigned char*>(der.data());
    // The d2i functions advance the pointer they are given, hence the separate variable instead of
    // der.data() itself.
    return Key{d2i_PUBKEY(nullptr, &data, static_cast<long>(der.size()))};
}

Key private_key_object(const ReleaseKeyPair& key) {
    const std::string der = der_of_pem(private_key_pem(key));
    auto data = reinterpret_cast<const unsigned char*>(der.data());
    return Key{d2i_AutoPrivateKey(nullptr, &data, static_cast<long>(der.size()))};
}

}  // namespace

std::expected<ReleaseKeyPair, std::string> make_release_key() {
    Key key{EVP_EC_gen("P-256")};
    if (!key) return std::unexpected(crypto_error("Cannot make a key pair"));
    ReleaseKeyPair pair;
    BIGNUM* scalar = nullptr;
    std::size_t point_size = 0;
    // The steps run in order and stop at the first failure. BN_bn2binpad pads with leading zeros,
    // so a scalar whose top byte is zero still fills the array. The point must fill its array
    // exactly and begin with 4, the marker of an uncompressed point, which carries both
    // coordinates.
    const bool got =
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1 &&
        BN_bn2binpad(scalar, pair.scalar.data(), static_cast<int>(pair.scalar.size())) ==
            static_cast<int>(pair.scalar.size()) &&
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        pair.public_key.point.data(),
                                        pair.public_key.point.size(), &point_size) == 1 &&
        point_size == pair.public_key.point.size() && pair.public_key.point[0] == 4;
    // Comes before the check so that the secret scalar is wiped on failure too; a null pointer is
    // accepted.
    BN_clear_free(scalar);
    if (!got) return std::unexpected(crypto_error("Cannot read the new key pair"));
    return pair;
}

std::expected<ReleaseSignature, std::string> sign_release(const ReleaseKeyPair& key,
                                                          std::string_view message) {
    const Key object = private_key_object(key);
    if (!object) return std::unexpected(crypto_error("The key is not a usable P-256 key"));
    const Context context{EVP_MD_CTX_new()};
    std::size_t size = 0;
    // With no output buffer, EVP_DigestSign only reports the largest size the signature can have;
    // the second call does the signing.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, object.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return std::unexpected(crypto_error("Cannot sign"));
    }
    std::string der(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return std::unexpected(crypto_error("Cannot sign"));
    }
    // An ECDSA signature in DER varies in length, since its integers drop leading zero bytes. If
    // the first call reported 72 and the signature took 70, the last two bytes are cut off here.
    der.resize(size);
    // libcrypto signs in DER; the release signature is its (r, s).
    auto signature = read_ecdsa_signature_der(der);
    if (!signature) return std::unexpected("Cannot sign: " + signature.error());
    return *signature;
}

// An error means that the check could not be made, for instance because the key did not load;
// false means that it was made and the signature does not match. Callers must test for the error
// before reading the value.
std::expected<bool, std::string> verify_release(const ReleasePublicKey& key,
                                                std::string_view message,
                                                const ReleaseSignature& signature) {
    const Key object = public_key_object(key);
    if (!object) return std::unexpected(crypto_error("The key is not a point of the P-256 curve"));
    const std::string der = ecdsa_signature_der(signature);
    const Context context{EVP_MD_CTX_new()};
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, object.get()) != 1) {
        return std::unexpected(crypto_error("Cannot verify"));
    }
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // 0 is a signature that does not match; below 0 one libcrypto could not even read, which
    // for a key that loaded means it does not match either.
    ERR_clear_error();
    // Comparing with 1 matters: a negative result converted straight to bool would count as a
    // match.
    return verified == 1;
}

std::expected<void, FileError> write_new_key_file(const std::string& path, std::string_view text,
                                                  bool private_key) {
    // O_EXCL with O_CREAT refuses any existing name, a link included; the mode holds from
    // the first byte, so the private key is never readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          private_key ? 0600 : 0644);
    // Returns before the unlink below, so a file that already had this name is left alone.
    if (fd < 0) return std::unexpected(file_error(errno));
    auto written = write_every_byte(fd, text);
    // Success is reported only after the data was flushed to disk.
    if (written && ::fsync(fd) != 0) written = std::unexpected(file_error(errno));
    // The close happens whatever came before, but its error is kept only if nothing failed
    // earlier, so the first failure is the one reported.
    if (::close(fd) != 0 && written) written = std::unexpected(file_error(errno));
    // O_EXCL guarantees that this call created the file, so removing an incomplete one destroys
    // nothing older and leaves the name free for another try.
    if (!written) ::unlink(path.c_str());
    return written;
}

}  // namespace tarnwick
