#include "download/patch_file.hpp"

#include <algorithm>
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/assembly.hpp"
#include "download/patch_sources.hpp"
#include "download/self_update.hpp"
#include "download/staging.hpp"
#include "patch/block_index.hpp"
#include "patch/block_matcher.hpp"
#include "patch/striped_scan.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/folder_walk.hpp"
#include "support/interrupt.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

// An index in memory, with the blocks read from it and the lookup the scan builds, costs
// about 3.4 times its bytes (68 bytes a block of 20): this many times is held for it.
constexpr std::uint64_t index_memory_factor = 4;

template <class T>
using Step = std::expected<T, std::string>;

// A failure of `kind`, unless the run was stopped meanwhile: that is why it failed then.
PatchFallback stopped_or(PatchFallbackKind kind, std::string detail) {
    if (interrupted()) return {PatchFallbackKind::stopped, {}};
    return {kind, std::move(detail)};
}

PatchFallback local_failure(std::string detail) {
    return stopped_or(PatchFallbackKind::local_file, std::move(detail));
}

// Runs `count` copies of `work` at once on this coroutine's executor and waits for all of
// them; the first failure. Each is handed a flag that tells it another has failed, so that
// it takes up nothing new.
template <class Work>
asio::awaitable<Step<void>> run_together(std::size_t count, Work work) {
    if (count == 0) co_return Step<void>{};
    struct Shared {
        std::atomic<bool> failed{false};
        std::atomic<std::size_t> running{0};
        std::mutex mutex;
        std::optional<std::string> failure;
        Waiter<> all_done;

        void fail(std::string text) {
            std::lock_guard lock{mutex};
            if (!failure) failure = std::move(text);
            failed = true;
        }
    };
    Shared shared;
    shared.running = count;
    auto executor = co_await asio::this_coro::executor;
    auto one = [&]() -> asio::awaitable<void> {
        auto worked = work(std::as_const(shared.failed));
        if (auto outcome = co_await std::move(worked); !outcome)
            shared.fail(std::move(outcome.error()));
    };
    auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
            shared.all_done = Waiter<>{std::move(handler)};
            for (std::size_t i = 0; i < count; ++i) {
                asio::co_spawn(executor, one(), [&shared](std::exception_ptr error) {
                    if (error) shared.fail("internal error");
                    if (--shared.running == 0) shared.all_done();
                });
            }
        },
        asio::use_awaitable);
    co_await std::move(done);
    if (shared.failure) co_return std::unexpected(std::move(*shared.failure));
    co_return Step<void>{};
}

// The index, fetched whole but never more than its header says it holds: a server that
// sends more, or something that is no index, is cut off at once.
asio::awaitable<Step<BlockIndex>> fetch_index(const FileJob& job, HttpClient& client,
                                              const DownloadSettings& settings, MemoryLease& memory,
                                              std::uint64_t& fetched) {
    std::string bytes;
    long status = 0;
    std::optional<std::uint64_t> length;
    bool too_large = false;
    BodySink sink{[&](const ResponseHead& head) {
                      status = head.status;
                      return status == 200;
                  },
                  [&](std::string_view piece) {
                      if (!length) {
                          const std::size_t take =
                              std::min(piece.size(), block_index_header_size - bytes.size());
                          bytes.append(piece.substr(0, take));
                          piece.remove_prefix(take);
                          if (bytes.size() < block_index_header_size) return true;
                          length = block_index_length(bytes, job.size);
                          if (!length) return false;
                          // What the index costs while the local copy is scanned: its bytes,
                          // the blocks read from them and their lookup. Several files patched
                          // at once must not hold more than the memory the run may use.
                          if (!memory.hold(*length * index_memory_factor)) {
                              too_large = true;
                              return false;
                          }
                          bytes.reserve(static_cast<std::size_t>(*length));
                      }
                      if (bytes.size() + piece.size() > *length) return false;
                      bytes.append(piece);
                      return true;
                  }};
    auto request = client.stream(*job.blocks_url, std::move(sink), settings.request);
    auto response = co_await std::move(request);
    fetched = bytes.size();
    if (too_large) {
        co_return std::unexpected("the block index does not fit within the memory limit of " +
                                  std::to_string(memory.budget()->limit()) + " bytes");
    }
    if (!response) co_return std::unexpected(to_string(response.error()));
    if (status != 200) co_return std::unexpected("status " + std::to_string(status));
    co_return read_block_index(bytes, *job.size);
}

// The threads that scans of local copies hold at the moment, all files together.
std::atomic<std::size_t> scan_threads_leased{0};

}  // namespace

std::size_t scan_thread_budget(std::size_t blocking_threads, std::size_t most_per_scan) {
    const std::size_t spare = blocking_threads > 2 ? blocking_threads - 2 : 1;
    return std::max<std::size_t>(1, std::min(spare, most_per_scan));
}

ScanLease::ScanLease(std::atomic<std::size_t>& leased, std::size_t wanted, std::size_t budget)
    : leased_(leased) {
    std::size_t held = leased_.load();
    do {
        const std::size_t free = held < budget ? budget - held : 0;
        threads_ = std::clamp<std::size_t>(free, 1, std::max<std::size_t>(wanted, 1));
    } while (!leased_.compare_exchange_weak(held, held + threads_));
}

namespace {

// One range of the file, into memory, checked to be exactly that range of a file of the
// listed size, then written at its place.
asio::awaitable<Step<void>> fetch_range(const FileJob& job, HttpClient& client,
                                        const DownloadSettings& settings, ByteRange range,
                                        Assembly& assembly, bool counted) {
    const std::uint64_t length = range.last - range.first + 1;
    std::string body;
    std::optional<std::string> refused;
    BodySink sink{[&](const ResponseHead& head) {
                      // A server that ignores ranges answers 200 with the whole file: the
                      // whole-file road does better with that than a patch could.
                      if (head.status != 206) {
                          refused = "status " + std::to_string(head.status) + " to a range";
                          return false;
                      }
                      const auto answered = head.content_range
                                                ? parse_content_range(*head.content_range)
                                                : std::nullopt;
                      if (!answered || answered->first != range.first ||
                          answered->last != range.last || answered->total != *job.size) {
                          refused = "a range answer for other bytes";
                          return false;
                      }
                      body.reserve(static_cast<std::size_t>(length));
                      return true;
                  },
                  [&](std::string_view piece) {
                      if (body.size() + piece.size() > length) {
                          refused = "a range answer longer than its range";
                          return false;
                      }
                      body.append(piece);
                      if (counted) job.line->add_bytes(piece.size());
                      return true;
                  }};
    RequestOptions options = settings.request;
    options.range_from = range.first;
    options.range_to = range.last;
    auto request = client.stream(job.url, std::move(sink), options);
    auto response = co_await std::move(request);
    if (refused) co_return std::unexpected(std::move(*refused));
    if (!response) co_return std::unexpected(to_string(response.error()));
    if (body.size() != length) co_return std::unexpected(std::string{"a range answer cut short"});
    co_return co_await blocking_step(
        [&]() -> Step<void> { return assembly.write_at(range.first, body); });
}

// Every missing range, at most `ranges_in_flight` at once; the first failure stops the
// ranges not yet asked for. `counted`: the line counts their bytes.
asio::awaitable<Step<void>> fetch_ranges(const FileJob& job, HttpClient& client,
                                         const DownloadSettings& settings,
                                         const std::vector<ByteRange>& ranges, Assembly& assembly,
                                         bool counted = true) {
    std::atomic<std::size_t> next{0};
    co_return co_await run_together(
        std::min(ranges_in_flight, ranges.size()),
        [&](const std::atomic<bool>& failed) -> asio::awaitable<Step<void>> {
            for (std::size_t i = next++; i < ranges.size() && !failed; i = next++) {
                auto fetched = fetch_range(job, client, settings, ranges[i], assembly, counted);
                if (auto outcome = co_await std::move(fetched); !outcome) co_return outcome;
            }
            co_return Step<void>{};
        });
}

// While the scan of a file's own copy goes on, fetches the blocks it has passed without
// finding them: a block the stripe at its own offset, and the one after, did not hold is
// most likely new, as an edit in place makes it, so that its range costs no time after the
// scan. A block that lies further on in the old copy is then fetched although the scan
// would have found it: bytes, never a wrong file.
class PassedBlocks {
  public:
    PassedBlocks(const FileJob& job, HttpClient& client, const DownloadSettings& settings,
                 const BlockIndex& index, Assembly& assembly)
        : job_(job), client_(client), settings_(settings), index_(index), assembly_(assembly) {}

    // Runs until `scan_over` says so and what it passed last is fetched, or `stop` is set.
    template <class Over>
    asio::awaitable<Step<void>> fetch(StripedScan& scan, Over scan_over,
                                      const std::atomic<bool>& stop) {
        asio::steady_timer pause{co_await asio::this_coro::executor};
        while (!stop) {
            // Looked at first: what the scan passed before it ended is then fetched too.
            const bool over = scan_over();
            const auto ranges = passed_ranges(scan);
            if (ranges.empty()) {
                if (over) break;
                pause.expires_after(std::chrono::milliseconds{10});
                co_await pause.async_wait(asio::use_awaitable);
                continue;
            }
            for (const ByteRange& range : ranges) fetched_ += range.last - range.first + 1;
            auto got = fetch_ranges(job_, client_, settings_, ranges, assembly_, false);
            if (auto outcome = co_await std::move(got); !outcome) {
                refused_ = true;
                co_return outcome;
            }
        }
        co_return Step<void>{};
    }

    // Whether a range failed.
    bool refused() const { return refused_; }

    // The bytes fetched.
    std::uint64_t fetched() const { return fetched_; }

  private:
    // The blocks passed since the last look that no thread found, taken out of the scan.
    std::vector<ByteRange> passed_ranges(StripedScan& scan) {
        const std::uint64_t passed = scan.passed();
        std::vector<ByteRange> ranges;
        for (; next_ < index_.blocks.size(); ++next_) {
            const std::uint64_t first = index_.offset_of(next_);
            const std::uint64_t end = first + index_.length_of(next_);
            if (end + scan.stripe() > passed) break;
            if (!scan.claim(next_)) continue;
            if (!ranges.empty() && ranges.back().last + 1 == first &&
                end - ranges.back().first <= longest_range) {
                ranges.back().last = end - 1;
            } else {
                ranges.push_back({first, end - 1});
            }
        }
        return ranges;
    }

    const FileJob& job_;
    HttpClient& client_;
    const DownloadSettings& settings_;
    const BlockIndex& index_;
    Assembly& assembly_;
    std::uint32_t next_ = 0;  // the first block not looked at
    std::uint64_t fetched_ = 0;
    bool refused_ = false;
};

// Scans one chosen source for the blocks not `found` yet and copies them into the assembly;
// which blocks are found now, these with those, and how many of them `passed` fetched.
asio::awaitable<Step<std::vector<bool>>> scan_source(const FileJob& job, const BlockIndex& index,
                                                     std::shared_ptr<const BlockLookup> lookup,
                                                     const FileReader& source,
                                                     std::vector<bool> found, Assembly& assembly,
                                                     std::uint64_t stripe, PassedBlocks* passed) {
    StripedScan scan{index,
                     source,
                     [&](std::uint32_t block, std::string_view bytes) {
                         return assembly.write_at(index.offset_of(block), bytes);
                     },
                     stripe,
                     [&job](std::uint64_t bytes) { job.line->add_bytes(bytes); },
                     std::move(lookup),
                     std::move(found)};
    // Files patched at once share the scan threads, so that the blocking pool keeps threads
    // for the writes of the other downloads.
    const ScanLease lease{
        scan_threads_leased, scan.threads(default_scan_threads()),
        scan_thread_budget(Runtime::current().blocking().size(), default_scan_threads())};
    const std::size_t threads = lease.threads();
    std::atomic<std::size_t> roles{0};
    std::atomic<std::size_t> scans_ended{0};
    auto scanned = run_together(threads + (passed ? 1 : 0),
                                [&](const std::atomic<bool>& stop) -> asio::awaitable<Step<void>> {
                                    if (roles++ == threads) {
                                        auto fetched = passed->fetch(
                                            scan, [&] { return scans_ended == threads; }, stop);
                                        co_return co_await std::move(fetched);
                                    }
                                    auto ran = blocking_step([&] { return scan.run(stop); });
                                    auto outcome = co_await std::move(ran);
                                    ++scans_ended;
                                    co_return outcome;
                                });
    if (auto outcome = co_await std::move(scanned); !outcome)
        co_return std::unexpected(std::move(outcome.error()));
    co_return scan.found();
}

// The local files worth a scan, with the assembly open when there are any.
asio::awaitable<Step<std::vector<ChosenSource>>> choose_and_open(
    const FileJob& job, const DownloadSettings& settings, const BlockIndex& index,
    const std::shared_ptr<const BlockLookup>& lookup, Assembly& assembly) {
    co_return co_await blocking_step([&]() -> Step<std::vector<ChosenSource>> {
        static const std::vector<PatchSource> none;
        auto sources = choose_sources(
            job.local_path, settings.patch_sources ? *settings.patch_sources : none, index, lookup);
        if (sources.empty()) return sources;
        // A file renamed into a new folder: the assembly goes where the file will be.
        if (auto folders = create_folders(parent_folder(job.local_path)); !folders)
            return std::unexpected(to_string(folders.error()));
        if (auto opened = assembly.open(*job.size, index.block_size); !opened)
            return std::unexpected(std::move(opened.error()));
        return sources;
    });
}

// The assembly's digest in hex, taken as its blocks land until the last one has, at most
// a stretch at a time on the blocking pool: it holds no thread while it waits. Fails when
// `stop` is set first.
asio::awaitable<Step<std::string>> follow_digest(Assembly& assembly,
                                                 const std::atomic<bool>& stop) {
    Sha256 hasher;
    asio::steady_timer pause{co_await asio::this_coro::executor};
    for (std::size_t next = 0; next < assembly.blocks();) {
        if (stop) co_return std::unexpected(std::string{"the patch was given up"});
        if (interrupted()) co_return std::unexpected(std::string{client_stopped});
        auto hashed = blocking_step([&] { return assembly.hash_landed(hasher, next); });
        auto now = co_await std::move(hashed);
        if (!now) co_return std::unexpected(std::move(now.error()));
        if (*now == next) {
            pause.expires_after(std::chrono::milliseconds{10});
            co_await pause.async_wait(asio::use_awaitable);
        }
        next = *now;
    }
    co_return to_hex(hasher.finish());
}

// The scan of the local files and the ranges they lack, while the digest follows; the blocks
// found or fetched, or why the patch falls back.
asio::awaitable<std::expected<void, PatchFallback>> fill_assembly(
    const FileJob& job, HttpClient& client, const DownloadSettings& settings,
    std::optional<BlockIndex>& index, MemoryLease& index_memory,
    std::shared_ptr<const BlockLookup> lookup, std::vector<ChosenSource> sources,
    Assembly& assembly, Patched& patched) {
    std::uint64_t to_scan = 0;
    for (const auto& source : sources) to_scan += source.file.size();
    const bool own_only = sources.size() == 1 && sources.front().local_path == job.local_path;
    job.line->count_bytes(own_only ? "scanning the local copy" : "scanning local files", 0,
                          to_scan);
    // Blocks are fetched while the scan goes on only when it is the file's own copy: a block
    // that it lacks may stand in the next source.
    std::optional<PassedBlocks> passed;
    if (own_only) passed.emplace(job, client, settings, *index, assembly);
    std::vector<bool> found(index->blocks.size(), false);
    for (const auto& source : sources) {
        if (std::all_of(found.begin(), found.end(), [](bool b) { return b; })) break;
        auto scanned =
            scan_source(job, *index, lookup, source.file, std::move(found), assembly,
                        settings.scan_stripe.value_or(default_scan_stripe),
                        passed ? &*passed : nullptr);
        auto now = co_await std::move(scanned);
        if (!now) {
            if (assembly.write_failure() || !passed || !passed->refused())
                co_return std::unexpected(local_failure(std::move(now.error())));
            co_return std::unexpected(
                stopped_or(PatchFallbackKind::range_refused, std::move(now.error())));
        }
        found = std::move(*now);
    }
    // Closed at once: an open file cannot be replaced on Windows, and the own copy will be.
    sources.clear();
    // Not one block in common, and none fetched yet (the scan counts a block fetched while it
    // went on as found): the whole file in one request costs the same bytes, and unlike
    // ranges it can be resumed. Blocks fetched while the scan went on are not fetched again.
    if (std::none_of(found.begin(), found.end(), [](bool b) { return b; }))
        co_return std::unexpected(PatchFallback{PatchFallbackKind::no_block_in_common, {}});
    const auto ranges = missing_ranges(*index, found, longest_range);
    std::uint64_t to_fetch = 0;
    for (const ByteRange& range : ranges) to_fetch += range.last - range.first + 1;
    patched.fetched += to_fetch + (passed ? passed->fetched() : 0);
    job.line->count_bytes("fetching changes", 0, to_fetch);
    // The index is no longer needed: its memory goes before the ranges take theirs.
    passed.reset();
    lookup.reset();
    index.reset();
    index_memory.release();
    auto ranged = fetch_ranges(job, client, settings, ranges, assembly);
    if (auto outcome = co_await std::move(ranged); !outcome) {
        if (auto failure = assembly.write_failure())
            co_return std::unexpected(local_failure(*failure));
        co_return std::unexpected(
            stopped_or(PatchFallbackKind::range_refused, std::move(outcome.error())));
    }
    co_return std::expected<void, PatchFallback>{};
}

asio::awaitable<PatchOutcome> patch_steps(const FileJob& job, HttpClient& client,
                                          const DownloadSettings& settings, Assembly& assembly) {
    MemoryLease index_memory{client.memory_budget()};
    Patched patched;
    std::optional<BlockIndex> index;
    {
        auto fetched = fetch_index(job, client, settings, index_memory, patched.fetched);
        auto read = co_await std::move(fetched);
        if (!read) {
            co_return std::unexpected(
                stopped_or(PatchFallbackKind::index_refused, std::move(read.error())));
        }
        index.emplace(std::move(*read));
    }
    auto lookup = std::make_shared<const BlockLookup>(*index);
    auto chosen = choose_and_open(job, settings, *index, lookup, assembly);
    auto sources = co_await std::move(chosen);
    if (!sources) co_return std::unexpected(local_failure(std::move(sources.error())));
    // A sample that finds nothing anywhere tells at once what a whole scan would have found
    // after seconds: (almost) nothing. The whole file then costs no more than a download.
    if (sources->empty())
        co_return std::unexpected(PatchFallback{PatchFallbackKind::no_sample_hit, {}});

    // The digest follows the blocks as they land, beside the scan and the ranges.
    std::optional<PatchFallback> why;
    std::string digest;
    std::atomic<std::size_t> roles{0};
    auto together =
        run_together(2, [&](const std::atomic<bool>& stop) -> asio::awaitable<Step<void>> {
            if (roles++ == 0) {
                auto filled =
                    fill_assembly(job, client, settings, index, index_memory, std::move(lookup),
                                  std::move(*sources), assembly, patched);
                auto outcome = co_await std::move(filled);
                if (outcome) co_return Step<void>{};
                why = std::move(outcome.error());
                co_return std::unexpected(fallback_text(*why));
            }
            auto followed = follow_digest(assembly, stop);
            auto outcome = co_await std::move(followed);
            if (!outcome) co_return std::unexpected(std::move(outcome.error()));
            digest = std::move(*outcome);
            co_return Step<void>{};
        });
    if (auto outcome = co_await std::move(together); !outcome) {
        if (why) co_return std::unexpected(std::move(*why));
        co_return std::unexpected(local_failure(std::move(outcome.error())));
    }
    if (digest != job.expected_hash)
        co_return std::unexpected(PatchFallback{PatchFallbackKind::digest, {}});
    auto placed = blocking_step([&]() -> Step<void> {
        if (auto flushed = assembly.flush_and_close(); !flushed) return flushed;
        if (auto replaced =
                put_in_place(assembly.path(), job.local_path, job.replaces_running_program);
            !replaced) {
            return std::unexpected(to_string(replaced.error()));
        }
        return {};
    });
    if (auto outcome = co_await std::move(placed); !outcome)
        co_return std::unexpected(local_failure(std::move(outcome.error())));
    co_return patched;
}

}  // namespace

asio::awaitable<PatchOutcome> patch_file(const FileJob& job, HttpClient& client,
                                         const DownloadSettings& settings) {
    if (!job.blocks_url || !job.size || *job.size <= settings.staging_threshold)
        co_return std::unexpected(PatchFallback{PatchFallbackKind::not_offered, {}});
    // Without a local copy or another local file to take blocks from there is nothing to
    // patch: the index would be fetched for nothing.
    const bool other_sources = settings.patch_sources && !settings.patch_sources->empty();
    if (!other_sources && !file_identity(job.local_path))
        co_return std::unexpected(PatchFallback{PatchFallbackKind::no_local_file, {}});
    Assembly assembly{
        sibling_path(job.local_path, patch_name(staging_name(job.path, job.expected_hash)))};
    PatchOutcome outcome;
    try {
        auto steps = patch_steps(job, client, settings, assembly);
        outcome = co_await std::move(steps);
    } catch (const std::exception& e) {
        // Whatever went wrong, the whole file is still to be had.
        outcome = std::unexpected(PatchFallback{PatchFallbackKind::internal, e.what()});
    } catch (...) {
        outcome = std::unexpected(PatchFallback{PatchFallbackKind::internal, {}});
    }
    if (!outcome) {
        // The whole file's download counts its own bytes; until then the line is the path.
        job.line->set_text(job.path);
        auto removed = blocking_step([&]() -> Step<void> {
            assembly.close();
            if (auto gone = remove_file(assembly.path()); !gone)
                return std::unexpected(to_string(gone.error()));
            return {};
        });
        co_await std::move(removed);
        co_return outcome;
    }
    // A whole-file download of this version that an earlier run left is of no use now.
    const std::string staged =
        sibling_path(job.local_path, staging_name(job.path, job.expected_hash));
    auto tidied = blocking_step([&]() -> Step<void> {
        remove_file(staged);
        remove_file(validator_name(staged));
        return {};
    });
    co_await std::move(tidied);
    co_return outcome;
}

}  // namespace tarnwick
