#include "support/file_digest.hpp"

#include "support/file_io.hpp"
#include "support/sha256.hpp"

namespace tarnwick {

std::expected<FileDigest, DigestFailure> file_digest(const std::string& path,
                                                     const DigestOptions& options) {
    auto file = FileReader::open(path, options.others);
    if (!file) {
        switch (file.error().kind) {
            case FileErrorKind::missing:
                return std::unexpected(DigestFailure{DigestFailureKind::changed, {}});
            case FileErrorKind::not_regular:
                return std::unexpected(
                    DigestFailure{DigestFailureKind::not_regular, to_string(file.error())});
            case FileErrorKind::other:
                break;
        }
        return std::unexpected(
            DigestFailure{DigestFailureKind::unreadable, to_string(file.error())});
    }
    const std::uint64_t size = file->size();
    if (options.size && *options.size != size) {
        return std::unexpected(DigestFailure{DigestFailureKind::other_size, {}});
    }
    const auto before = file->stamp();
    const auto observer = options.observe ? options.observe(size) : nullptr;
    // A digest state of its own for each file: one kept per thread made the Windows build
    // crash now and then in its destructor at a thread's end.
    Sha256 digest;
    std::uint64_t read = 0;
    // One byte past the size: a file that grew shows in the count.
    const std::uint64_t past_end = size == UINT64_MAX ? size : size + 1;
    const auto done = file->read(0, past_end, [&](std::string_view chunk) {
        digest.update(chunk);
        if (observer) observer(chunk);
        read += chunk.size();
        if (options.progress) options.progress(chunk.size());
    });
    const std::string hash = to_hex(digest.finish());  // starts the next file afresh
    if (!done) {
        return std::unexpected(
            DigestFailure{DigestFailureKind::unreadable, to_string(done.error())});
    }
    if (read != size || file->stamp() != before) {
        return std::unexpected(DigestFailure{DigestFailureKind::changed, {}});
    }
    return FileDigest{hash, size, before};
}

}  // namespace tarnwick
