#include "download/file_receivers.hpp"

#include <algorithm>
#include <utility>

#include "download/self_update.hpp"
#include "download/staging.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/http_client.hpp"
#include "support/interrupt.hpp"
#include "support/paths.hpp"

namespace tarnwick {

namespace {

// A staged body of unknown size looks at the free space again after this many bytes.
constexpr std::uint64_t free_space_interval = std::uint64_t{16} << 20;

}  // namespace

std::string body_error(const std::string& cause) {
    return to_string(HttpError{HttpErrorKind::body, {}, cause});
}

HeldBody::HeldBody(std::shared_ptr<MemoryBudget> budget, std::uint64_t limit)
    : memory_(std::move(budget)), limit_(limit) {}

void HeldBody::expect(std::uint64_t length) {
    if (length <= limit_ && memory_.hold(length)) body_.reserve(static_cast<std::size_t>(length));
}

bool HeldBody::add(std::string_view bytes) {
    const std::uint64_t needed = body_.size() + bytes.size();
    // What a length announced up front took stays held; beyond it, the share follows the body.
    if (needed > limit_ || !memory_.hold(needed, std::max(needed, memory_.held()))) return false;
    body_.append(bytes);
    return true;
}

std::string HeldBody::take() {
    memory_.release();
    return std::exchange(body_, {});
}

void ErrorPage::add(std::string_view bytes) {
    if (too_large_ || held_.add(bytes)) return;
    too_large_ = true;
    held_.take();
}

StagedBody::StagedBody(const FileJob& job, BlockingPool& pool)
    : job_(job),
      pool_(pool),
      path_(sibling_path(job.local_path, staging_name(job.path, job.expected_hash))) {}

std::string StagedBody::validator_path() const { return validator_name(path_); }

std::expected<std::uint64_t, std::string> StagedBody::open_kept(RequestOptions& options) {
    // Read bounded, and only from a regular file (no wait on a FIFO); one that is too long,
    // holds a control character or cannot be read counts as none, and the kept bytes are
    // then started over: a validator edited or broken by hand never fails every run.
    std::optional<std::string> validator;
    if (const auto file = FileReader::open(validator_path())) {
        std::string read;
        if (file->read(0, longest_validator + 1, [&](std::string_view piece) { read += piece; }) &&
            usable_validator(read)) {
            validator = std::move(read);
        }
    }
    if (!job_.size && !validator) return 0;  // nothing kept for a body of unknown size
    if (auto folders = create_folders(parent_folder(job_.local_path)); !folders) {
        return std::unexpected(to_string(folders.error()));
    }
    auto opened = StagingFile::open(path_);
    if (!opened) return std::unexpected(to_string(opened.error()));
    file_.emplace(std::move(*opened));
    const std::uint64_t kept = file_->size();
    kept_at_start_ = kept;
    if (!may_resume(kept, validator, job_.size)) return 0;  // the response starts over
    hasher_.emplace();
    // Gigabytes kept take seconds to hash: a stop is looked for between pieces.
    constexpr std::uint64_t piece = std::uint64_t{64} << 20;
    for (std::uint64_t from = 0; from < kept; from += piece) {
        if (interrupted()) return std::unexpected(std::string{client_stopped});
        if (auto hashed = file_->read_back(
                std::min(kept, from + piece), [&](std::string_view bytes) { hasher_->update(bytes); },
                from);
            !hashed) {
            return std::unexpected(to_string(hashed.error()));
        }
    }
    options.range_from = kept;
    options.if_range = std::move(validator);
    return kept;
}

std::expected<void, std::string> StagedBody::start(const ResponseHead& head) {
    if (!file_) {
        if (auto folders = create_folders(parent_folder(job_.local_path)); !folders) {
            return std::unexpected(to_string(folders.error()));
        }
        auto opened = StagingFile::open(path_);
        if (!opened) return std::unexpected(to_string(opened.error()));
        file_.emplace(std::move(*opened));
    }
    if (auto emptied = file_->truncate(); !emptied)
        return std::unexpected(to_string(emptied.error()));
    // `kept_at_start_` stays where the kept bytes reached: an attempt that starts the file
    // over makes progress only once it passes them, so that a host that ignores Range and
    // cuts every answer short cannot keep the file going for ever.
    // Without a validator nothing could tell the rest from another version's: no resume.
    // Whatever stands at the validator's name goes first: a link planted there is removed,
    // never written through.
    auto kept = remove_file(validator_path());
    if (kept && head.validator && usable_validator(*head.validator)) {
        kept = write_file_creating_folders(validator_path(), *head.validator);
    }
    if (!kept) return std::unexpected(to_string(kept.error()));
    next_space_check_ = 0;
    hasher_.emplace();
    go_on(head);
    return {};
}

void StagedBody::go_on(const ResponseHead& head) {
    count_staged(head, file_->size());
    if (pipe_) return;
    pipe_.emplace([this](std::string_view bytes) { return stage(bytes); },
                  [this](std::move_only_function<void()> work) { pool_.post(std::move(work)); });
}

void StagedBody::count_staged(const ResponseHead& head, std::uint64_t kept) {
    std::optional<std::uint64_t> length = job_.size;
    if (!length && head.content_length) length = kept + *head.content_length;
    job_.line->count_bytes({}, kept, length);
}

std::expected<void, std::string> StagedBody::failed_push() {
    return std::unexpected(pipe_->failure().value_or(std::string{receiver_stopped}));
}

std::expected<void, std::string> StagedBody::push(std::string_view bytes) {
    if (pipe_->push(bytes)) return {};
    return failed_push();
}

std::expected<void, std::string> StagedBody::push(std::string&& bytes) {
    if (pipe_->push(std::move(bytes))) return {};
    return failed_push();
}

bool StagedBody::has_room(const std::function<void()>& resume) {
    return !pipe_ || pipe_->has_room(resume);
}

asio::awaitable<std::optional<std::string>> StagedBody::drained() {
    if (!pipe_) co_return std::nullopt;
    auto done =
        asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
            [this](auto handler) {
                pipe_->finish([waiter = Waiter<std::optional<std::string>>{std::move(handler)}](
                                  std::optional<std::string> failure) mutable {
                    waiter(std::move(failure));
                });
            },
            asio::use_awaitable);
    co_return co_await std::move(done);
}

std::expected<void, std::string> StagedBody::stage(std::string_view bytes) {
    hasher_->update(bytes);
    if (auto written = file_->append(bytes); !written) {
        return std::unexpected(to_string(written.error()));
    }
    job_.line->add_bytes(bytes.size());
    // A body that says nothing of its size must not fill the disk on its way.
    if (!job_.size && file_->size() >= next_space_check_) {
        next_space_check_ = file_->size() + free_space_interval;
        const auto free = free_disk_space(parent_folder(job_.local_path));
        if (free && *free < disk_reserve) {
            return std::unexpected(
                body_error("the disk is nearly full: " + std::to_string(disk_reserve >> 20) +
                           " MiB must stay free"));
        }
    }
    return {};
}

std::uint64_t StagedBody::progress() const {
    const std::uint64_t now = size();
    return now > kept_at_start_ ? now - kept_at_start_ : 0;
}

std::expected<void, std::string> StagedBody::keep_for_next_run() {
    if (!file_) return {};
    auto done = file_->flush_and_close();
    file_.reset();
    if (!done) return std::unexpected(to_string(done.error()));
    return {};
}

void StagedBody::discard() {
    file_.reset();
    remove_file(path_);
    remove_file(validator_path());
}

std::expected<bool, std::string> StagedBody::place_if_listed() {
    if (!hasher_ || to_hex(hasher_->finish()) != job_.expected_hash) {
        discard();
        return false;
    }
    auto flushed = file_->flush_and_close();
    file_.reset();
    if (!flushed) return std::unexpected(to_string(flushed.error()));
    if (auto replaced = put_in_place(path_, job_.local_path, job_.replaces_running_program);
        !replaced) {
        return std::unexpected(to_string(replaced.error()));
    }
    remove_file(validator_path());
    return true;
}

}  // namespace tarnwick
