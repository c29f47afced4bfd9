#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sha256.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

// The new version of a patched file, assembled beside its target from pieces that several
// threads write anywhere in it (blocks of local files, ranges fetched). Its digest is taken
// from its start as the pieces land, so that it is ready soon after the last one instead of
// costing a read of the whole file afterwards.
class Assembly {
  public:
    explicit Assembly(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Opens the file afresh for a new version of `size` bytes in blocks of `block_size`.
    std::expected<void, std::string> open(std::uint64_t size, std::uint32_t block_size);
    // Writes a piece that starts at a block's start and ends at a block's end (or the file's):
    // the blocks it covers are there. The first failure is kept (see write_failure).
    std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes);
    // The first write that failed: the disk's fault, not a source's.
    std::optional<std::string> write_failure() const;

    // How many blocks the file has.
    std::size_t blocks() const { return there_.size(); }
    // Hashes into `hasher` the blocks from `next` on that have landed, in order, at most 16
    // MiB of them; the first block not hashed (`next` when that block has not landed). Never
    // waits; may run while other threads write other blocks. Fails when the file cannot be
    // read.
    std::expected<std::size_t, std::string> hash_landed(Sha256& hasher, std::size_t next);

    // Makes every byte durable and closes the file; the last step before it may replace its
    // target.
    std::expected<void, std::string> flush_and_close();
    // Closes the file (any thread it was written from has ended).
    void close() { file_.reset(); }

  private:
    std::string path_;
    std::optional<StagingFile> file_;
    std::uint64_t size_ = 0;
    std::uint32_t block_size_ = 1;
    mutable std::mutex mutex_;  // one write at a time; the blocks there
    std::vector<bool> there_;   // per block
    std::optional<std::string> write_failure_;
};

}  // namespace tarnwick
