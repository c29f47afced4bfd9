#pragma once

// The receivers of one response's body, one of which a file's attempt chooses once the head
// has come: a small body held in memory, an error page, or a large body staged on the disk
// beside its target. Each takes the bytes the client hands over, on the client's thread;
// what happens once the body has ended belongs to the attempt.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/staging_pipe.hpp"
#include "download/update_file.hpp"
#include "support/memory_budget.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

// The failure text of a body a receiver refused with `cause`, as the client words its own
// body errors: "request or response body error: cause".
std::string body_error(const std::string& cause);

// A small body, held in memory within the client's memory budget and a limit of its own
// (the staging threshold), hashed and written whole once it has ended.
class HeldBody {
  public:
    HeldBody(std::shared_ptr<MemoryBudget> budget, std::uint64_t limit);

    // A body that says how long it is gets its memory in one step.
    void expect(std::uint64_t length);
    // Appends `bytes`; false, taking none of them, when the body would outgrow its limit or
    // the budget.
    bool add(std::string_view bytes);
    const std::string& bytes() const { return body_; }
    // Hands over the bytes, their share of the budget given back.
    std::string take();

  private:
    std::string body_;
    MemoryLease memory_;
    std::uint64_t limit_;
};

// The body of an error status: held like a small body while it fits, only counted beyond,
// never staged (it is not the file, and the status says what went wrong).
class ErrorPage {
  public:
    ErrorPage(std::shared_ptr<MemoryBudget> budget, std::uint64_t limit)
        : held_(std::move(budget), limit) {}

    void add(std::string_view bytes);
    // What the page held, or nothing once it outgrew its limit.
    const std::string* bytes() const { return too_large_ ? nullptr : &held_.bytes(); }

  private:
    HeldBody held_;
    bool too_large_ = false;
};

// A large body on its way to the staging file beside its target: hashed from the file's
// first byte and written on the blocking pool while the next bytes arrive, with the
// response's validator kept beside it so that a later attempt can ask for the rest.
class StagedBody {
  public:
    StagedBody(const FileJob& job, BlockingPool& pool);
    StagedBody(const StagedBody&) = delete;
    StagedBody& operator=(const StagedBody&) = delete;

    // The paths of the staging file and of its validator.
    const std::string& path() const { return path_; }
    std::string validator_path() const;

    // Before a request, on the blocking pool: opens what an earlier attempt or run left and,
    // when a request can continue it, hashes what it holds and asks `options` for the rest.
    // The bytes the request continues: none when it starts the file over.
    std::expected<std::uint64_t, std::string> open_kept(RequestOptions& options);
    // Whether a staging file is open, kept from before or started by this attempt.
    bool is_open() const { return file_.has_value(); }

    // The body starts the file from its first byte: empties the staging file (opening it
    // first when needed) and keeps the head's validator in place of the old one.
    std::expected<void, std::string> start(const ResponseHead& head);
    // The body continues the kept bytes that open_kept hashed.
    void go_on(const ResponseHead& head);

    // Hands bytes to the pipe; the consumer's failure when it has failed.
    std::expected<void, std::string> push(std::string_view bytes);
    std::expected<void, std::string> push(std::string&& bytes);
    // Whether the pipe can take another block now; otherwise `resume` runs once it can.
    bool has_room(const std::function<void()>& resume);
    // Once the body has ended: waits until every byte handed over is hashed and written;
    // the first failure, if any.
    asio::awaitable<std::optional<std::string>> drained();

    // The bytes the staging file holds now.
    std::uint64_t size() const { return file_ ? file_->size() : 0; }
    // The bytes past the furthest point an earlier attempt reached: the progress that lets a
    // transient failure be tried again.
    std::uint64_t progress() const;

    // On the blocking pool, once drained. For a stopped run: what arrived stays on the disk.
    std::expected<void, std::string> keep_for_next_run();
    // What was staged is not part of the listed file: the staging file and validator go.
    void discard();
    // When the digest is the listed one: the staged file replaces the target, and true.
    // Otherwise the staged bytes go (a file that is not the listed one is never resumed),
    // and false.
    std::expected<bool, std::string> place_if_listed();

  private:
    // The consumer: digest and disk take one chunk; a body of unknown size watches the
    // free space as it goes.
    std::expected<void, std::string> stage(std::string_view bytes);
    // From here the line counts the staged bytes, `kept` of them there already, of the whole
    // file's length as far as it is known.
    void count_staged(const ResponseHead& head, std::uint64_t kept);
    std::expected<void, std::string> failed_push();

    const FileJob& job_;
    BlockingPool& pool_;
    std::string path_;
    std::optional<StagingFile> file_;
    std::uint64_t kept_at_start_ = 0;  // the furthest point an earlier attempt reached
    std::optional<Sha256> hasher_;     // over the staging file from its first byte
    std::uint64_t next_space_check_ = 0;
    // Declared last, so that it is gone (its consumer finished) before what the consumer
    // touches.
    std::optional<StagingPipe> pipe_;
};

}  // namespace tarnwick
