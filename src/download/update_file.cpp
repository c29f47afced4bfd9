#include "download/update_file.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <utility>
#include <variant>

#include "download/file_receivers.hpp"
#include "download/patch_file.hpp"
#include "download/self_update.hpp"
#include "download/staging.hpp"
#include "download/stoppable_pause.hpp"
#include "support/file_write.hpp"
#include "support/http_status.hpp"
#include "support/interrupt.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"

namespace tarnwick {

namespace {

// One attempt at one file: judges the head, chooses the body's receiver and hands it the
// bytes. Its callbacks run on the client's thread, its other steps on the task's; they take
// turns. A body starts in memory or on the disk, and a held one moves to the disk once it
// outgrows memory.
struct FileAttempt {
    FileAttempt(const FileJob& job_, const DownloadSettings& settings_,
                std::shared_ptr<MemoryBudget> budget_, BlockingPool& pool_)
        : job(job_), settings(settings_), budget(std::move(budget_)), pool(pool_) {}

    const FileJob& job;
    const DownloadSettings& settings;
    std::shared_ptr<MemoryBudget> budget;
    BlockingPool& pool;
    // Nothing until the head or the kept bytes choose; a staged body may be there before the
    // request, opened over what an earlier attempt kept.
    std::variant<std::monostate, HeldBody, ErrorPage, StagedBody> body;
    std::uint64_t resumed_from = 0;  // the staged bytes this attempt's range continues
    long status = 0;
    std::optional<std::string> retry_after;  // the host's Retry-After, with an error status
    std::uint64_t received = 0;              // body bytes of this response
    // Why the receiver stopped the transfer: the failure's final text.
    std::optional<std::string> stopped;
    // The range answer did not continue the staged bytes: start again from the first byte.
    bool restart = false;

    StagedBody* staged() { return std::get_if<StagedBody>(&body); }

    StagedBody& stage_body() {
        if (auto* already = staged()) return *already;
        return body.emplace<StagedBody>(job, pool);
    }

    bool stop(std::string why) {
        stopped = std::move(why);
        return false;
    }

    bool stop_unless(const std::expected<void, std::string>& step) {
        return step ? true : stop(step.error());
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
                staged()->go_on(head);
                return true;
            case RangeAnswer::error_page:
                // What was kept stays on the disk, untouched, for the next attempt.
                body.emplace<ErrorPage>(budget, settings.staging_threshold);
                return true;
            case RangeAnswer::whole:
                break;
        }
        const std::uint64_t room = job.size ? *job.size : std::numeric_limits<std::uint64_t>::max();
        if (head.content_length && *head.content_length > room) {
            return stop(body_error(longer_than_listed()));
        }
        // The body starts the file from its first byte: whatever was staged goes.
        resumed_from = 0;
        const bool large =
            job.replaces_running_program || (job.size && *job.size > settings.staging_threshold) ||
            (head.content_length && *head.content_length > settings.staging_threshold);
        if (staged() || large) return stop_unless(stage_body().start(head));
        auto& held = body.emplace<HeldBody>(budget, settings.staging_threshold);
        if (head.content_length) held.expect(*head.content_length);
        return true;
    }

    std::string longer_than_listed() const {
        return "body longer than the " + std::to_string(*job.size) + " bytes the manifest lists";
    }

    bool on_data(std::string_view bytes, const ResponseHead& head) {
        received += bytes.size();
        if (auto* page = std::get_if<ErrorPage>(&body)) {
            page->add(bytes);
            return true;
        }
        if (job.size && resumed_from + received > *job.size) {
            return stop(body_error(longer_than_listed()));
        }
        if (auto* held = std::get_if<HeldBody>(&body)) {
            if (held->add(bytes)) return true;
            // Outgrew memory: everything so far goes to disk, and the rest after it, hashed
            // on the way from the first byte.
            std::string so_far = held->take();
            auto& staged_body = body.emplace<StagedBody>(job, pool);
            return stop_unless(staged_body.start(head)) &&
                   stop_unless(staged_body.push(std::move(so_far))) &&
                   stop_unless(staged_body.push(bytes));
        }
        return stop_unless(staged()->push(bytes));
    }

    // A body held in memory, or an error page that stayed small: the bytes to check.
    const std::string* held_bytes() const {
        if (auto* held = std::get_if<HeldBody>(&body)) return &held->bytes();
        if (auto* page = std::get_if<ErrorPage>(&body)) return page->bytes();
        return nullptr;
    }

    std::uint64_t progress() {
        auto* staged_body = staged();
        return staged_body ? staged_body->progress() : 0;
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
        auto& staged = attempt.stage_body();
        auto prepared = co_await blocking_step([&] { return staged.open_kept(options); });
        if (!prepared) co_return std::unexpected(final_failure(std::move(prepared.error())));
        attempt.resumed_from = *prepared;
        // Nothing kept: the head chooses where the body goes, as for any file.
        if (!staged.is_open()) attempt.body.emplace<std::monostate>();
    }

    ResponseHead final_head;
    BodySink sink{[&](const ResponseHead& head) {
                      final_head = head;
                      return attempt.on_head(head);
                  },
                  [&](std::string_view bytes) { return attempt.on_data(bytes, final_head); },
                  // While the disk lags, the client reads no more of this body (never waits).
                  [&](const std::function<void()>& resume) {
                      auto* staged = attempt.staged();
                      return !staged || staged->has_room(resume);
                  }};
    // Awaitables are named first throughout: g++ 12 destroys temporaries of a co_await
    // expression twice.
    auto request = client.stream(job.url, std::move(sink), options);
    auto response = co_await std::move(request);
    StagedBody* staged = attempt.staged();
    if (staged) {
        auto drained = staged->drained();
        if (auto failed = co_await std::move(drained)) {
            co_return std::unexpected(final_failure(std::move(*failed)));
        }
    }

    if (!response) {
        if (interrupted() && staged) {
            // What arrived stays for the next run, on the disk before the process ends.
            auto flushed = co_await blocking_step([&] { return staged->keep_for_next_run(); });
            if (!flushed) co_return std::unexpected(final_failure(std::move(flushed.error())));
        }
        if (attempt.restart) co_return Ended::restart;
        if (attempt.stopped) co_return std::unexpected(final_failure(std::move(*attempt.stopped)));
        const HttpError& error = response.error();
        co_return std::unexpected(AttemptFailure{to_string(error), error.cause, error.transient,
                                                 attempt.progress(), host_unreachable(error)});
    }

    const std::string* held = attempt.held_bytes();
    // A whole answer shorter than the listed size is not the listed file, whatever its
    // digest: taken, it would be found out of date and fetched again at every run.
    if (job.size && is_success_status(attempt.status) && (staged || held) &&
        (staged ? staged->size() : held->size()) < *job.size) {
        if (staged) {
            // What was staged is no part of a file that long: nothing to resume.
            auto dropped = blocking_step([&]() -> std::expected<void, std::string> {
                staged->discard();
                return {};
            });
            [[maybe_unused]] const auto gone = co_await std::move(dropped);
        }
        co_return std::unexpected(final_failure(body_error(
            "body shorter than the " + std::to_string(*job.size) + " bytes the manifest lists")));
    }

    bool matches = false;
    if (staged) {
        auto placed = co_await blocking_step([&] { return staged->place_if_listed(); });
        if (!placed) co_return std::unexpected(final_failure(std::move(placed.error())));
        matches = *placed;
    } else if (held) {
        // The digest, then folders and the file: one trip to the blocking pool, shared with
        // the other small files that arrived meanwhile.
        auto written = co_await blocking_step(
            [&]() -> std::expected<void, std::string> {
                matches = sha256_hex(*held) == job.expected_hash;
                if (!matches) return {};
                auto done = write_file_creating_folders(job.local_path, *held);
                if (!done) return std::unexpected(to_string(done.error()));
                return {};
            },
            true);
        if (!written) co_return std::unexpected(final_failure(std::move(written.error())));
    }
    if (!matches) {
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
