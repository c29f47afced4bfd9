#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_error.hpp"

namespace tarnwick {

// A large download on its way to disk: a regular file beside its target, written at its end
// (or, for a file assembled from pieces, at their offsets), read back from its start, made durable
// and then renamed over the target. Failures carry the system's error (see FileError).
class StagingFile {
  public:
    // Opens the file at `path` for reading and writing, creating it when it is missing and
    // keeping what it holds otherwise; writes go to its end. Something other than a regular
    // file at the path fails (`not_regular`), never blocking on it.
    static std::expected<StagingFile, FileError> open(const std::string& path);

    StagingFile(StagingFile&&) noexcept;
    StagingFile& operator=(StagingFile&&) noexcept;
    ~StagingFile();

    // How many bytes the file holds.
    std::uint64_t size() const { return size_; }

    // Drops everything the file holds.
    std::expected<void, FileError> truncate();
    // Writes every byte at the end; "write zero" when a write takes none.
    std::expected<void, FileError> append(std::string_view bytes);
    // Writes every byte at `offset`, growing the file when it reaches past the end (a gap
    // before it reads as zeros); "write zero" when a write takes none. Not for two threads
    // at once.
    std::expected<void, FileError> write_at(std::uint64_t offset, std::string_view bytes);
    // Reads the first `length` bytes back, from `from` on, handing them to `sink` in pieces.
    // Reads and writes are positioned: a read may run beside a write of other bytes.
    std::expected<void, FileError> read_back(std::uint64_t length,
                                             const std::function<void(std::string_view)>& sink,
                                             std::uint64_t from = 0);
    // Hands every byte written to the disk and closes the file; the last step before it may
    // replace its target.
    std::expected<void, FileError> flush_and_close();

    struct Handle;

  private:
    StagingFile(std::unique_ptr<Handle> handle, std::uint64_t size);
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
};

// Renames the closed, flushed file `staged` over `target` in one step: a reader sees the old
// file or the new one, never a mix, and a crash leaves one of the two (POSIX rename; on
// Windows MoveFileExW, replacing, written through). On POSIX the new file takes the old one's
// permission bits, so that an executable stays executable.
std::expected<void, FileError> replace_file(const std::string& staged, const std::string& target);

// Puts `staged` in place of `target`, the file of the program now running, which goes on
// running its old code. POSIX: as replace_file (the running program keeps its old file open).
// Windows, where a running .exe cannot be replaced or written: the running file is renamed to
// `aside` (a name in the same folder) and marked hidden, then `staged` renamed to `target`;
// should that fail, the running file is moved back. Fails with the system's message.
std::expected<void, FileError> replace_running_program(const std::string& staged,
                                                       const std::string& target,
                                                       const std::string& aside);

// Removes a file; one that is not there is no failure.
std::expected<void, FileError> remove_file(const std::string& path);

// The names of the entries of `folder` (not "." or ".."); nothing when it cannot be read.
std::vector<std::string> folder_entry_names(const std::string& folder);

// The bytes an unprivileged writer may still put in the file system that holds `folder`;
// nothing when the system does not say.
std::optional<std::uint64_t> free_disk_space(const std::string& folder);

}  // namespace tarnwick
