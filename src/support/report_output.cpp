/*
 * Gathers standard output into blocks, or passes it straight on when gathering is off, and keeps
 * it in order with standard error. One mutex covers the pending text and the calls to both sinks,
 * so texts from several threads using the same object do not mix. Each public method takes the
 * lock itself and leaves writing the block to flush_locked().
 */
#include "support/report_output.hpp"

#include "support/terminal.hpp"

namespace tarnwick {

ReportOutput::ReportOutput(Sink out, Sink err, bool gather, std::size_t block_size)
    : out_(out), err_(err), gather_(gather), block_size_(block_size) {}

ReportOutput::~ReportOutput() { flush(); }

void ReportOutput::out(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    std::lock_guard lock{mutex_};
    if (!gather_) {
        if (parts.size() == 1) {
            out_(*parts.begin());
            return;
        }
        // One write per text, so a terminal never shows half of it.
        std::string whole;
        whole.reserve(size);
        for (const auto part : parts) whole += part;
        out_(whole);
        return;
    }
    if (pending_.size() + size > block_size_) flush_locked();
    // Nothing is pending in this branch: with a text this large, even one gathered byte made the
    // sum above exceed the block and was flushed.
    if (size >= block_size_) {
        // Too large to gather: written at once, after what came before it.
        std::string whole;
        whole.reserve(size);
        for (const auto part : parts) whole += part;
        out_(whole);
        return;
    }
    if (pending_.capacity() < block_size_) pending_.reserve(block_size_);
    for (const auto part : parts) pending_ += part;
}

void ReportOutput::err(std::string_view text) {
    std::lock_guard lock{mutex_};
    flush_locked();
    err_(text);
}

void ReportOutput::flush() {
    std::lock_guard lock{mutex_};
    flush_locked();
}

// The caller must hold mutex_; it is not recursive, so it cannot be locked again here.
void ReportOutput::flush_locked() {
    if (pending_.empty()) return;
    out_(pending_);
    pending_.clear();
}

ReportOutput& report_output() {
    static ReportOutput output{write_stdout, write_stderr, !is_terminal(StdStream::out)};
    return output;
}

}  // namespace tarnwick
