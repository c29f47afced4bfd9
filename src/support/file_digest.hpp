#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_io.hpp"
#include "support/file_stamp.hpp"

namespace tarnwick {

// A file's SHA-256 digest (64 lower-case hexadecimal digits), the number of bytes it was
// taken over, and the file's stamp as it was when the read began (nothing when the system
// does not say).
struct FileDigest {
    std::string hash;
    std::uint64_t size = 0;
    std::optional<FileStamp> stamp{};
};

enum class DigestFailureKind {
    unreadable,   // the file could not be opened or read (detail: the system's message)
    not_regular,  // no regular file (detail: what it is, "a FIFO")
    changed,      // it is gone, or it changed while it was read
    other_size,   // it is not the size it was expected to be, and was not read
};

struct DigestFailure {
    DigestFailureKind kind = DigestFailureKind::unreadable;
    std::string detail;
};

// Told a file's size once it is open; what it gives back, when anything, sees every chunk
// read, so that other summaries of the file come from the same single read.
using ChunkObserver = std::function<std::function<void(std::string_view)>(std::uint64_t size)>;

struct DigestOptions {
    // Told the size of every chunk read.
    std::function<void(std::size_t)> progress{};
    // Asked whether it wants the chunks too.
    ChunkObserver observe{};
    // A file of another size fails with `other_size` before any byte is read.
    std::optional<std::uint64_t> size{};
    // Whether others may write the file meanwhile (see OtherWriters).
    OtherWriters others = OtherWriters::allowed;
};

// The digest of a regular file's content: the one way both programs hash a file. It is read
// in chunks through a FileReader, so that memory stays flat at any size and a FIFO or device
// in the file's place never blocks. The file's stamp is compared, through the same open file,
// before and after the read, as is the count of bytes read with its size, so that a digest
// never mixes two versions. Fails with what went wrong.
std::expected<FileDigest, DigestFailure> file_digest(const std::string& path,
                                                     const DigestOptions& options = {});

}  // namespace tarnwick
