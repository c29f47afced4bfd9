#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_error.hpp"
#include "support/file_stamp.hpp"

namespace tarnwick {

// Whether others may write a file while it is open for reading: only Windows can refuse
// them, and the publisher does, so that what it hashes cannot change under it.
enum class OtherWriters { allowed, refused };

// A regular file open for reading at any offset; several threads may read it at once.
class FileReader {
  public:
    // Fails when the file cannot be opened (`missing` when nothing is there) or is no regular
    // file (`not_regular`, its detail what it is: "a FIFO"), without waiting on it (a FIFO
    // never blocks the open).
    static std::expected<FileReader, FileError> open(const std::string& path,
                                                     OtherWriters others = OtherWriters::allowed);

    FileReader(FileReader&&) noexcept;
    FileReader& operator=(FileReader&&) noexcept;
    ~FileReader();

    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }

    // The stamp of the open file as it is now; nothing when the system does not say.
    std::optional<FileStamp> stamp() const;

    // Reads `length` bytes from `offset` on, fewer where the file ends, handing each chunk
    // to `sink`. Fails with the system's error when a read fails.
    std::expected<void, FileError> read(std::uint64_t offset, std::uint64_t length,
                                        const std::function<void(std::string_view)>& sink) const;

    struct Handle;

  private:
    FileReader(std::unique_ptr<Handle> handle, std::uint64_t size);
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
};

// Reads a regular file front to back, handing each chunk to `sink`. Returns false when the
// file cannot be opened or read (missing, access denied) or is no regular file (a folder,
// a FIFO, a device), without waiting on it.
bool read_file_chunks(const std::string& path, const std::function<void(std::string_view)>& sink);

// Whether `path` names an existing folder.
bool folder_exists(const std::string& path);

}  // namespace tarnwick
