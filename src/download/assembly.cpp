/*
 * Collects a file's pieces from several threads and hashes them in file order as they arrive.
 * Opening sets up one flag per block, a write raises the flags of the blocks it covers, and
 * hashing reads back the unbroken run of raised flags from where the caller left off. The mutex
 * guards the flags and the first write failure.
 */
#include "download/assembly.hpp"

#include <algorithm>

namespace tarnwick {

std::expected<void, std::string> Assembly::open(std::uint64_t size, std::uint32_t block_size) {
    auto opened = StagingFile::open(path_);
    if (!opened) return std::unexpected(to_string(opened.error()));
    file_.emplace(std::move(*opened));
    size_ = size;
    block_size_ = std::max<std::uint32_t>(block_size, 1);
    // Rounds up, so a short last block counts: 10 bytes in blocks of 4 give 3 flags.
    there_.assign(static_cast<std::size_t>((size + block_size_ - 1) / block_size_), false);
    if (auto emptied = file_->truncate(); !emptied) return std::unexpected(to_string(emptied.error()));
    return {};
}

std::expected<void, std::string> Assembly::write_at(std::uint64_t offset, std::string_view bytes) {
    {
        std::lock_guard lock{mutex_};
        auto written = file_->write_at(offset, bytes);
        if (!written) {
            if (!write_failure_) write_failure_ = to_string(written.error());
            return std::unexpected(*write_failure_);
        }
        const std::uint64_t end = std::min(size_, offset + bytes.size());
        // With those numbers, 6 bytes at offset 4 end at 10 and mark blocks 1 and 2.
        for (std::uint64_t block = offset / block_size_; block * block_size_ < end; ++block) {
            there_[static_cast<std::size_t>(block)] = true;
        }
    }
    return {};
}

std::optional<std::string> Assembly::write_failure() const {
    std::lock_guard lock{mutex_};
    return write_failure_;
}

std::expected<std::size_t, std::string> Assembly::hash_landed(Sha256& hasher, std::size_t next) {
    constexpr std::uint64_t stretch = std::uint64_t{16} << 20;
    std::size_t end = next;
    {
        std::lock_guard lock{mutex_};
        // The limit is tested before each block is added, so a landed block larger than it is
        // still taken.
        while (end < there_.size() && there_[end] &&
               (end - next) * std::uint64_t{block_size_} < stretch) {
            ++end;
        }
    }
    if (end == next) return next;
    const std::uint64_t from = next * std::uint64_t{block_size_};
    const std::uint64_t to = std::min(size_, end * std::uint64_t{block_size_});
    // Blocks that have landed are written no more: they are read while others are written.
    auto read = file_->read_back(
        to, [&](std::string_view bytes) { hasher.update(bytes); }, from);
    if (!read) return std::unexpected(to_string(read.error()));
    return end;
}

std::expected<void, std::string> Assembly::flush_and_close() {
    if (file_->size() != size_)
        return std::unexpected(std::string{"the assembly has another size"});
    auto flushed = file_->flush_and_close();
    // Closed whether or not the flush worked; its result is already held for the check below.
    file_.reset();
    if (!flushed) return std::unexpected(to_string(flushed.error()));
    return {};
}

}  // namespace tarnwick
