#include "support/signature.hpp"

#include <windows.h>
// Need the types of windows.h.
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/windows/handle.hpp"
#include "platform/windows/handle_io.hpp"
#include "platform/windows/wide.hpp"
#include "support/file_write.hpp"
#include "support/sha256.hpp"

namespace tarnwick {

namespace {

constexpr ULONG coordinate = 32;

std::string status_text(std::string_view what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return std::string{what} + " (status " + code + ")";
}

class Algorithm {
  public:
    Algorithm() {
        if (BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
            handle_ = nullptr;
    }
    ~Algorithm() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Key {
  public:
    Key() = default;
    ~Key() {
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    BCRYPT_KEY_HANDLE* out() { return &handle_; }
    BCRYPT_KEY_HANDLE get() const { return handle_; }

  private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// BCrypt's key blobs: the header, then X and Y, then (private blobs) the scalar.
std::vector<UCHAR> key_blob(ULONG magic, const ReleasePublicKey& key, const UCHAR* scalar) {
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * coordinate +
                            (scalar != nullptr ? coordinate : 0));
    const BCRYPT_ECCKEY_BLOB header{magic, coordinate};
    std::memcpy(blob.data(), &header, sizeof header);
    std::copy(key.point.begin() + 1, key.point.end(), blob.begin() + sizeof header);
    if (scalar != nullptr)
        std::copy(scalar, scalar + coordinate, blob.begin() + sizeof header + 2 * coordinate);
    return blob;
}

Digest digest_of(std::string_view message) {
    Sha256 hash;
    hash.update(message);
    return hash.finish();
}

}  // namespace

std::expected<ReleaseKeyPair, std::string> make_release_key() {
    const Algorithm algorithm;
    if (algorithm.get() == nullptr) return std::unexpected(std::string{"ECDSA P-256 is not available"});
    Key key;
    NTSTATUS status = BCryptGenerateKeyPair(algorithm.get(), key.out(), 256, 0);
    if (status >= 0) status = BCryptFinalizeKeyPair(key.get(), 0);
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * coordinate);
    ULONG size = 0;
    if (status >= 0) {
        status = BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                 static_cast<ULONG>(blob.size()), &size, 0);
    }
    if (status < 0) return std::unexpected(status_text("Cannot make a key pair", status));
    BCRYPT_ECCKEY_BLOB header;
    std::memcpy(&header, blob.data(), sizeof header);
    if (size != blob.size() || header.cbKey != coordinate)
        return std::unexpected(std::string{"Cannot make a key pair: unexpected key blob"});
    ReleaseKeyPair pair;
    pair.public_key.point[0] = 4;
    const auto* coordinates = blob.data() + sizeof header;
    std::copy(coordinates, coordinates + 2 * coordinate, pair.public_key.point.begin() + 1);
    std::copy(coordinates + 2 * coordinate, coordinates + 3 * coordinate, pair.scalar.begin());
    SecureZeroMemory(blob.data(), blob.size());
    return pair;
}

std::expected<ReleaseSignature, std::string> sign_release(const ReleaseKeyPair& key,
                                                          std::string_view message) {
    const Algorithm algorithm;
    if (algorithm.get() == nullptr) return std::unexpected(std::string{"ECDSA P-256 is not available"});
    auto blob = key_blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.public_key, key.scalar.data());
    Key handle;
    NTSTATUS status =
        BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, handle.out(),
                            blob.data(), static_cast<ULONG>(blob.size()), 0);
    SecureZeroMemory(blob.data(), blob.size());
    if (status < 0) return std::unexpected(status_text("The key is not a usable P-256 key", status));
    Digest digest = digest_of(message);
    ReleaseSignature signature{};
    ULONG size = 0;
    status = BCryptSignHash(handle.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                            signature.data(), static_cast<ULONG>(signature.size()), &size, 0);
    if (status < 0 || size != signature.size()) return std::unexpected(status_text("Cannot sign", status));
    return signature;
}

std::expected<bool, std::string> verify_release(const ReleasePublicKey& key,
                                                std::string_view message,
                                                const ReleaseSignature& signature) {
    const Algorithm algorithm;
    if (algorithm.get() == nullptr) return std::unexpected(std::string{"ECDSA P-256 is not available"});
    auto blob = key_blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, key, nullptr);
    Key handle;
    const NTSTATUS imported =
        BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, handle.out(),
                            blob.data(), static_cast<ULONG>(blob.size()), 0);
    if (imported < 0)
        return std::unexpected(status_text("The key is not a point of the P-256 curve", imported));
    Digest digest = digest_of(message);
    ReleaseSignature copy = signature;
    // Any failure here (STATUS_INVALID_SIGNATURE above all) is a signature that does not match.
    return BCryptVerifySignature(handle.get(), nullptr, digest.data(),
                                 static_cast<ULONG>(digest.size()), copy.data(),
                                 static_cast<ULONG>(copy.size()), 0) >= 0;
}

std::expected<void, FileError> write_new_key_file(const std::string& path, std::string_view text,
                                                  bool private_key) {
    // A protected access list that grants the file's owner alone full access, set as the file
    // is created: the private key is never readable by others, whatever the folder passes on.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (private_key) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr)) {
            return std::unexpected(file_error(static_cast<int>(GetLastError())));
        }
        attributes.lpSecurityDescriptor = descriptor;
    }
    const std::wstring name = file_api_path(path);
    Handle file{CreateFileW(name.c_str(), GENERIC_WRITE, 0, private_key ? &attributes : nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    const DWORD open_error = GetLastError();
    if (descriptor != nullptr) LocalFree(descriptor);
    if (!file) return std::unexpected(file_error(static_cast<int>(open_error)));
    auto written = write_every_byte(file.get(), text);
    if (written && !FlushFileBuffers(file.get()))
        written = std::unexpected(file_error(static_cast<int>(GetLastError())));
    if (!file.close() && written)
        written = std::unexpected(file_error(static_cast<int>(GetLastError())));
    if (!written) DeleteFileW(name.c_str());
    return written;
}

}  // namespace tarnwick
