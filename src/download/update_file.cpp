#include "download/update_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <utility>

#include "download/patch_file.hpp"
#include "download/self_update.hpp"
#include "download/staging.hpp"
#include "download/staging_pipe.hpp"
#include "download/stoppable_pause.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/http_status.hpp"
#include "support/interrupt.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

// A staged body of unknown size looks at the free space again after this many bytes.
constexpr std::uint64_t free_space_interval = std::uint64_t{16} << 20;

std::string body_error(const std::string& cause) {
    return to_string(HttpError{HttpErrorKind::body, {}, cause});
}

// Where the bytes of one response go.
enum class Destination {
    memory,      // a small body, written in place once its digest matches
    staging,     // a large one, on disk beside its target
    error_page,  // the body of an error status: never staged, kept only while small
};

// One attempt at one file: the receiver of its body, and what it knows once the body ended.
// Its callbacks run on the client's thread, its other steps on the task's; they take turns.
// A staged body is hashed and written on the blocking pool (`pipe`) while the next bytes
// arrive; the task waits for the pipe to run dry before it looks at the file or the digest.
struct FileAttempt {
    FileAttempt(const FileJob& job_, const DownloadSettings& settings_,
            std::shared_ptr<MemoryBudget> budget, BlockingPool& pool_)
        : job(job_), settings(settings_), pool(pool_), body_memory(std::move(budget)) {}

    const FileJob& job;
    const DownloadSettings& settings;
    BlockingPool& pool;
    // The staging file's and its validator's paths, named when first needed: most files
    // are small and never staged.
    std::string staging_path_;
    const std::string& staging_path() {
        if (staging_path_.empty()) {
            staging_path_ = sibling_path(job.local_path, staging_name(job.path, job.expected_hash));
        }
        return staging_path_;
    }
    std::string validator_path() { return validator_name(staging_path()); }

    std::optional<StagingFile> staging;  // open while the attempt stages
    std::uint64_t resumed_from = 0;      // the staged bytes this attempt's range continues
    std::uint64_t staged_at_start = 0;   // the staged bytes when the attempt began: the
                                         // furthest point an earlier attempt reached
    // Over a staged file from its first byte; a body held in memory is hashed whole on
    // the blocking pool before it is written, off the client's busy thread.
    std::optional<Sha256> hasher;
    Destination destination = Destination::memory;
    long status = 0;
    std::optional<std::string> retry_after;  // the host's Retry-After, with an error status
    std::string body;                        // a body held in memory
    MemoryLease body_memory;                 // its share of the client's memory budget
    std::uint64_t received = 0;              // body bytes of this response
    std::uint64_t next_space_check = 0;
    bool page_too_large = false;  // an error page outgrew memory and was only hashed

    // Why the receiver stopped the transfer: the failure's final text.
    std::optional<std::string> stopped;
    // The range answer did not continue the staged bytes: start again from the first byte.
    bool restart = false;
    // Hashes and appends a staged body's bytes; declared last, so that it is gone (its
    // consumer finished) before what the consumer touches.
    std::optional<StagingPipe> pipe;

    void open_pipe() {
        if (pipe) return;
        pipe.emplace([this](std::string_view bytes) { return stage(bytes); },
                     [this](std::move_only_function<void()> work) { pool.post(std::move(work)); });
    }

    // Opens (or empties) the staging file and keeps the response's validator beside it, so
    // that a later attempt can ask for the rest. False, with the reason kept, on failure.
    bool begin_staging(const ResponseHead& head) {
        if (!staging) {
            if (auto folders = create_folders(parent_folder(job.local_path)); !folders) {
                return stop(folders.error());
            }
            auto opened = StagingFile::open(staging_path());
            if (!opened) return stop(opened.error());
            staging.emplace(std::move(*opened));
        }
        if (auto emptied = staging->truncate(); !emptied) return stop(emptied.error());
        // `staged_at_start` stays where the kept bytes reached: an attempt that starts the
        // file over makes progress only once it passes them, so that a host that ignores
        // Range and cuts every answer short cannot keep the file going for ever.
        // Without a validator nothing could tell the rest from another version's: no resume.
        // Whatever stands at the validator's name goes first: a link planted there is removed,
        // never written through.
        auto kept = remove_file(validator_path());
        if (kept && head.validator && usable_validator(*head.validator)) {
            kept = write_file_creating_folders(validator_path(), *head.validator);
        }
        if (!kept) return stop(kept.error());
        destination = Destination::staging;
        count_staged(head, 0);
        next_space_check = 0;
        hasher.emplace();
        open_pipe();
        return true;
    }

    // From here the line counts the staged bytes, `kept` of them there already, of the whole
    // file's length as far as it is known.
    void count_staged(const ResponseHead& head, std::uint64_t kept) {
        std::optional<std::uint64_t> length = job.size;
        if (!length && head.content_length) length = kept + *head.content_length;
        job.line->count_bytes({}, kept, length);
    }

    bool stop(std::string why) {
        stopped = std::move(why);
        return false;
    }

    bool on_head(const ResponseHead& head) {
        status = head.status;
        retry_after = head.retry_after;
        received = 0;
        switch (judge_range_answer(status, head.content_range, resumed_from, job.size)) {
            case RangeAnswer::start_over:
                restart = true;
                return false;
            case RangeAnswer::continues:
                destination = Destination::staging;
                count_staged(head, resumed_from);
                open_pipe();
                return true;
            case RangeAnswer::error_page:
                destination = Destination::error_page;
                hasher.reset();
                return true;
            case RangeAnswer::whole:
                break;
        }
        const std::uint64_t room = job.size ? *job.size : std::numeric_limits<std::uint64_t>::max();
        if (head.content_length && *head.content_length > room) {
            return stop(body_error(longer_than_listed()));
        }
        // The body starts the file from its first byte: whatever was staged goes.
        hasher.reset();
        resumed_from = 0;
        const bool large =
            job.replaces_running_program || (job.size && *job.size > settings.staging_threshold) ||
            (head.content_length && *head.content_length > settings.staging_threshold);
        if (staging || large) return begin_staging(head);
        destination = Destination::memory;
        // A body that says how long it is gets its memory in one step.
        if (head.content_length && *head.content_length <= settings.staging_threshold &&
            body_memory.hold(*head.content_length)) {
            body.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return true;
    }

    std::string longer_than_listed() const {
        return "body longer than the " + std::to_string(*job.size) + " bytes the manifest lists";
    }

    bool on_data(std::string_view bytes, const ResponseHead& head) {
        received += bytes.size();
        if (destination != Destination::error_page && job.size &&
            resumed_from + received > *job.size) {
            return stop(body_error(longer_than_listed()));
        }
        switch (destination) {
            case Destination::memory: {
                const std::uint64_t needed = body.size() + bytes.size();
                // What a length announced up front took stays held; beyond it, the share
                // follows the body.
                if (needed > settings.staging_threshold ||
                    !body_memory.hold(needed, std::max(needed, body_memory.held()))) {
                    // Outgrew memory: everything so far goes to disk, and the rest after it,
                    // hashed on the way from the first byte.
                    if (!begin_staging(head)) return false;
                    std::string held = std::move(body);
                    body_memory.release();
                    return send_to_disk(std::move(held)) && send_to_disk(bytes);
                }
                body.append(bytes);
                return true;
            }
            case Destination::staging:
                return send_to_disk(bytes);
            case Destination::error_page:
                if (page_too_large || body.size() + bytes.size() > settings.staging_threshold ||
                    !body_memory.hold(body.size() + bytes.size())) {
                    page_too_large = true;
                    body = {};
                    body_memory.release();
                    return true;
                }
                body.append(bytes);
                return true;
        }
        return true;
    }

    template <class Bytes>
    bool send_to_disk(Bytes&& bytes) {
        if (pipe->push(std::forward<Bytes>(bytes))) return true;
        return stop(pipe->failure().value_or(std::string{receiver_stopped}));
    }

    // On the blocking pool, chunk by chunk: the digest and the staging file take the bytes.
    std::expected<void, std::string> stage(std::string_view bytes) {
        hasher->update(bytes);
        if (auto written = staging->append(bytes); !written) return written;
        job.line->add_bytes(bytes.size());
        // A body that says nothing of its size must not fill the disk on its way.
        if (!job.size && staging->size() >= next_space_check) {
            next_space_check = staging->size() + free_space_interval;
            const auto free = free_disk_space(parent_folder(job.local_path));
            if (free && *free < disk_reserve) {
                return std::unexpected(
                    body_error("the disk is nearly full: " + std::to_string(disk_reserve >> 20) +
                               " MiB must stay free"));
            }
        }
        return {};
    }

    std::uint64_t progress() const {
        const std::uint64_t now = staging ? staging->size() : 0;
        return now > staged_at_start ? now - staged_at_start : 0;
    }
};

// How an attempt that did not fail ended.
enum class Ended {
    in_place,  // the file is in place
    restart,   // the range answer did not continue the staged bytes: again from the start
};
using Outcome = std::expected<Ended, AttemptFailure>;

AttemptFailure final_failure(std::string text) {
    return AttemptFailure{std::move(text), {}, false, 0};
}

// Waits until the pipe has hashed and written every byte it was handed; its failure, if any.
asio::awaitable<std::optional<std::string>> pipe_finished(StagingPipe& pipe) {
    auto done =
        asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
            [&pipe](auto handler) {
                pipe.finish([waiter = Waiter<std::optional<std::string>>{std::move(handler)}](
                                std::optional<std::string> failure) mutable {
                    waiter(std::move(failure));
                });
            },
            asio::use_awaitable);
    co_return co_await std::move(done);
}

// Before a request: opens the staging file this file may have from an earlier attempt or
// run, and hashes what it holds when the request can continue it.
std::expected<void, std::string> prepare_staging(FileAttempt& attempt, RequestOptions& options) {
    const auto& job = attempt.job;
    // Read bounded, and only from a regular file (no wait on a FIFO); one that is too long,
    // holds a control character or cannot be read counts as none, and the kept bytes are
    // then started over: a validator edited or broken by hand never fails every run.
    std::optional<std::string> validator;
    if (const auto file = FileReader::open(attempt.validator_path())) {
        std::string read;
        if (file->read(0, longest_validator + 1, [&](std::string_view piece) { read += piece; }) &&
            usable_validator(read)) {
            validator = std::move(read);
        }
    }
    if (!job.size && !validator) return {};  // nothing kept for a body of unknown size
    if (auto folders = create_folders(parent_folder(job.local_path)); !folders) return folders;
    auto opened = StagingFile::open(attempt.staging_path());
    if (!opened) return std::unexpected(opened.error());
    attempt.staging.emplace(std::move(*opened));
    const std::uint64_t kept = attempt.staging->size();
    attempt.staged_at_start = kept;
    if (!may_resume(kept, validator, job.size)) return {};  // the response starts over
    attempt.hasher.emplace();
    // Gigabytes kept take seconds to hash: a stop is looked for between pieces.
    constexpr std::uint64_t piece = std::uint64_t{64} << 20;
    for (std::uint64_t from = 0; from < kept; from += piece) {
        if (interrupted()) return std::unexpected(std::string{client_stopped});
        if (auto hashed = attempt.staging->read_back(
                std::min(kept, from + piece),
                [&](std::string_view bytes) { attempt.hasher->update(bytes); }, from);
            !hashed) {
            return std::unexpected(hashed.error());
        }
    }
    attempt.resumed_from = kept;
    options.range_from = kept;
    options.if_range = std::move(validator);
    return {};
}

// One attempt: the request, its body to memory or to the staging file, the digest, and the
// file in place.
asio::awaitable<Outcome> attempt_file(const FileJob& job, HttpClient& client,
                                      const DownloadSettings& settings, bool from_scratch,
                                      bool first_attempt) {
    FileAttempt attempt{job, settings, client.memory_budget(), Runtime::current().blocking()};
    RequestOptions options = settings.request;

    // Only a file that may be large and may have kept bytes goes to the disk to look: a
    // small file's request leaves at once.
    const bool may_be_large = !job.size || *job.size > settings.staging_threshold;
    const auto& before = settings.staged_at_start;
    const bool may_have_kept =
        !first_attempt || !before ||
        (!before->empty() && before->contains(staging_name(job.path, job.expected_hash)));
    if (!from_scratch && may_be_large && may_have_kept) {
        auto prepared = co_await blocking_step([&] { return prepare_staging(attempt, options); });
        if (!prepared) co_return std::unexpected(final_failure(std::move(prepared.error())));
    }

    ResponseHead final_head;
    BodySink sink{[&](const ResponseHead& head) {
                      final_head = head;
                      return attempt.on_head(head);
                  },
                  [&](std::string_view bytes) { return attempt.on_data(bytes, final_head); },
                  // While the disk lags, the client reads no more of this body (never waits).
                  [&](const std::function<void()>& resume) {
                      return !attempt.pipe || attempt.pipe->has_room(resume);
                  }};
    // Awaitables are named first throughout: g++ 12 destroys temporaries of a co_await
    // expression twice.
    auto request = client.stream(job.url, std::move(sink), options);
    auto response = co_await std::move(request);
    if (attempt.pipe) {
        auto drained = pipe_finished(*attempt.pipe);
        if (auto failed = co_await std::move(drained)) {
            co_return std::unexpected(final_failure(std::move(*failed)));
        }
    }

    if (!response) {
        if (interrupted() && attempt.staging) {
            // What arrived stays for the next run, on the disk before the process ends.
            auto flushed = co_await blocking_step([&] {
                auto done = attempt.staging->flush_and_close();
                attempt.staging.reset();
                return done;
            });
            if (!flushed) co_return std::unexpected(final_failure(std::move(flushed.error())));
        }
        if (attempt.restart) co_return Ended::restart;
        if (attempt.stopped) co_return std::unexpected(final_failure(std::move(*attempt.stopped)));
        const HttpError& error = response.error();
        co_return std::unexpected(AttemptFailure{to_string(error), error.cause, error.transient,
                                                 attempt.progress(), host_unreachable(error)});
    }

    // A whole answer shorter than the listed size is not the listed file, whatever its
    // digest: taken, it would be found out of date and fetched again at every run.
    if (job.size && is_success_status(attempt.status) && !attempt.page_too_large) {
        const std::uint64_t got = attempt.destination == Destination::staging
                                      ? (attempt.staging ? attempt.staging->size() : 0)
                                      : attempt.body.size();
        if (got < *job.size) {
            if (attempt.destination == Destination::staging) {
                // What was staged is no part of a file that long: nothing to resume.
                auto dropped = blocking_step([&]() -> std::expected<void, std::string> {
                    attempt.staging.reset();
                    remove_file(attempt.staging_path());
                    return remove_file(attempt.validator_path());
                });
                [[maybe_unused]] const auto gone = co_await std::move(dropped);
            }
            co_return std::unexpected(
                final_failure(body_error("body shorter than the " + std::to_string(*job.size) +
                                         " bytes the manifest lists")));
        }
    }

    bool matches = false;
    if (attempt.destination == Destination::staging) {
        matches = to_hex(attempt.hasher->finish()) == job.expected_hash;
        auto placed = co_await blocking_step([&]() -> std::expected<void, std::string> {
            if (!matches) {
                // A file that is not the one listed is never resumed.
                attempt.staging.reset();
                remove_file(attempt.staging_path());
                remove_file(attempt.validator_path());
                return {};
            }
            auto flushed = attempt.staging->flush_and_close();
            attempt.staging.reset();
            if (!flushed) return flushed;
            if (auto replaced = put_in_place(attempt.staging_path(), job.local_path,
                                             job.replaces_running_program);
                !replaced) {
                return replaced;
            }
            remove_file(attempt.validator_path());
            return {};
        });
        if (!placed) co_return std::unexpected(final_failure(std::move(placed.error())));
    } else if (!attempt.page_too_large) {
        // The digest, then folders and the file: one trip to the blocking pool, shared with
        // the other small files that arrived meanwhile.
        auto written = co_await blocking_step(
            [&]() -> std::expected<void, std::string> {
                matches = sha256_hex(attempt.body) == job.expected_hash;
                if (!matches) return {};
                return write_file_creating_folders(job.local_path, attempt.body);
            },
            true);
        if (!written) co_return std::unexpected(final_failure(std::move(written.error())));
    }
    if (!matches || attempt.page_too_large) {
        // An error page is not the file; the host's status says what went wrong there.
        std::string text = "Hash mismatch for " + job.path;
        if (attempt.status != 0 && !is_success_status(attempt.status)) {
            text += " (the host answered " + status_text(attempt.status) + ")";
        }
        AttemptFailure failure = final_failure(std::move(text));
        if (is_transient_status(attempt.status)) {
            failure.transient = true;
            failure.cause = "status " + std::to_string(attempt.status);
            take_retry_after(failure, attempt.retry_after);
        }
        co_return std::unexpected(std::move(failure));
    }
    co_return Ended::in_place;
}

// Every attempt the settings allow, with the pauses between them shown on the line.
asio::awaitable<std::expected<void, std::string>> fetch_with_retries(
    const FileJob& job, HttpClient& client, const DownloadSettings& settings) {
    Retries retries{settings.retries};
    bool from_scratch = false;
    HostHealth& host = *settings.host;
    for (bool first = true;; first = false) {
        if (interrupted()) co_return std::unexpected(std::string{client_stopped});
        if (auto down = host.down()) co_return std::unexpected(std::move(*down));
        auto attempt = attempt_file(job, client, settings, from_scratch, first);
        auto outcome = co_await std::move(attempt);
        if (outcome && *outcome == Ended::in_place) {
            host.reached();
            co_return std::expected<void, std::string>{};
        }
        from_scratch = outcome.has_value();
        if (from_scratch) continue;
        AttemptFailure& failure = outcome.error();
        if (!failure.unreachable) host.reached();
        const auto pause = retries.after(failure);
        // Nothing is tried again after a stop.
        if (!pause || interrupted()) {
            if (failure.unreachable) host.unreachable();
            co_return std::unexpected(std::move(failure.text));
        }
        job.line->set_text(retry_note(job.path, *pause, failure.cause));
        auto waited = stoppable_pause(*pause);
        co_await std::move(waited);
        if (interrupted()) co_return std::unexpected(std::move(failure.text));
        job.line->set_text(job.path);
    }
}

}  // namespace

std::string failure_line(const std::string& path, const std::string& failure) {
    return path + " (error: " + failure + ")";
}

std::string internal_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return std::string{"internal error: "} + e.what();
    } catch (...) {
    }
    return "internal error";
}

asio::awaitable<std::optional<std::string>> update_file(FileJob job,
                                                        std::shared_ptr<HttpClient> client,
                                                        DownloadSettings settings) {
    // A name this system cannot store is never asked for: nothing that came could be kept.
    std::optional<std::string> failure = local_storage_problem(job.path);
    if (!failure && interrupted()) failure = std::string{client_stopped};
    if (!failure) {
        try {
            // An older copy may hold most of the new version: then only the rest is fetched.
            // Anything that goes wrong there leaves the whole file to the attempts below,
            // unless the run was stopped meanwhile.
            auto patch = patch_file(job, *client, settings);
            const auto tried = co_await std::move(patch);
            const bool patched = tried.has_value();
            if (settings.patch_log && job.size) {
                if (auto line = patch_log_line(job.path, *job.size, tried); !line.empty())
                    settings.patch_log->add(std::move(line));
            }
            if (!patched && interrupted()) {
                failure = std::string{client_stopped};
            } else if (!patched) {
                auto steps = fetch_with_retries(job, *client, settings);
                auto outcome = co_await std::move(steps);
                if (!outcome) failure = std::move(outcome.error());
            }
        } catch (...) {
            // Nothing may end a task without its line saying so.
            failure = internal_failure(std::current_exception());
        }
    }

    std::optional<std::string> line_text;
    if (failure && interrupted()) {
        // The run says what it kept once every file has stopped.
        line_text = job.path + " (stopped)";
        job.line->fail(*line_text);
    } else if (failure) {
        line_text = failure_line(job.path, *failure);
        job.line->fail(*line_text);
    } else {
        job.line->complete(job.replaces_running_program ? replaced_program_line(job.path)
                                                        : job.path);
    }
    // Only now may the next file's line appear below this one.
    job.slot.release();
    co_return line_text;
}

}  // namespace tarnwick
