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

// The file being assembled and what writes to it from several threads.
struct Assembly {
    std::string path;
    std::optional<StagingFile> file;
    std::mutex mutex;  // one write at a time

    // The first write that failed: the disk's fault, not the source's.
    std::optional<std::string> write_failure;

    Step<void> write_at(std::uint64_t offset, std::string_view bytes) {
        std::lock_guard lock{mutex};
        auto written = file->write_at(offset, bytes);
        if (!written && !write_failure) write_failure = written.error();
        return written;
    }
};

// Opens the assembly afresh.
Step<void> open_assembly(Assembly& assembly) {
    auto opened = StagingFile::open(assembly.path);
    if (!opened) return std::unexpected(opened.error());
    assembly.file.emplace(std::move(*opened));
    return assembly.file->truncate();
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

// Scans one chosen source for the blocks not `found` yet and copies them into the assembly;
// which blocks are found now, these with those.
asio::awaitable<Step<std::vector<bool>>> scan_source(const FileJob& job, const BlockIndex& index,
                                                     std::shared_ptr<const BlockLookup> lookup,
                                                     const FileReader& source,
                                                     std::vector<bool> found, Assembly& assembly) {
    StripedScan scan{index,
                     source,
                     [&](std::uint32_t block, std::string_view bytes) {
                         return assembly.write_at(index.offset_of(block), bytes);
                     },
                     default_scan_stripe,
                     [&job](std::uint64_t bytes) { job.line->add_bytes(bytes); },
                     std::move(lookup),
                     std::move(found)};
    // Files patched at once share the scan threads, so that the blocking pool keeps threads
    // for the writes of the other downloads.
    const ScanLease lease{
        scan_threads_leased, scan.threads(default_scan_threads()),
        scan_thread_budget(Runtime::current().blocking().size(), default_scan_threads())};
    auto scanned = run_together(lease.threads(), [&](const std::atomic<bool>& stop) {
        return blocking_step([&] { return scan.run(stop); });
    });
    if (auto outcome = co_await std::move(scanned); !outcome)
        co_return std::unexpected(std::move(outcome.error()));
    co_return scan.found();
}

// Copies into a fresh assembly every block of the new version that the local files hold:
// the copy at the file's own path and the other sources whose sample held some of its
// blocks, each scanned whole in turn for what the ones before it lacked. Which blocks those
// are; no_sample_hit when no source was worth a scan.
asio::awaitable<std::expected<std::vector<bool>, PatchFallback>> copy_local_blocks(
    const FileJob& job, const DownloadSettings& settings, const BlockIndex& index,
    Assembly& assembly) {
    auto lookup = std::make_shared<const BlockLookup>(index);
    std::vector<ChosenSource> sources;
    auto chosen = blocking_step([&]() -> Step<void> {
        static const std::vector<PatchSource> none;
        sources = choose_sources(
            job.local_path, settings.patch_sources ? *settings.patch_sources : none, index, lookup);
        if (sources.empty()) return {};
        // A file renamed into a new folder: the assembly goes where the file will be.
        if (auto folders = create_folders(parent_folder(job.local_path)); !folders) return folders;
        return open_assembly(assembly);
    });
    if (auto outcome = co_await std::move(chosen); !outcome)
        co_return std::unexpected(local_failure(std::move(outcome.error())));
    // A sample that finds nothing anywhere tells at once what a whole scan would have found
    // after seconds: (almost) nothing. The whole file then costs no more than a download.
    if (sources.empty())
        co_return std::unexpected(PatchFallback{PatchFallbackKind::no_sample_hit, {}});
    std::uint64_t to_scan = 0;
    for (const auto& source : sources) to_scan += source.file.size();
    job.line->count_bytes(sources.size() == 1 && sources.front().local_path == job.local_path
                              ? "scanning the local copy"
                              : "scanning local files",
                          0, to_scan);
    std::vector<bool> found(index.blocks.size(), false);
    for (const auto& source : sources) {
        if (std::all_of(found.begin(), found.end(), [](bool b) { return b; })) break;
        auto scanned = scan_source(job, index, lookup, source.file, std::move(found), assembly);
        auto now = co_await std::move(scanned);
        if (!now) co_return std::unexpected(local_failure(std::move(now.error())));
        found = std::move(*now);
    }
    co_return found;
}

// One range of the file, into memory, checked to be exactly that range of a file of the
// listed size, then written at its place.
asio::awaitable<Step<void>> fetch_range(const FileJob& job, HttpClient& client,
                                        const DownloadSettings& settings, ByteRange range,
                                        Assembly& assembly) {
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
                      job.line->add_bytes(piece.size());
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
// ranges not yet asked for.
asio::awaitable<Step<void>> fetch_ranges(const FileJob& job, HttpClient& client,
                                         const DownloadSettings& settings,
                                         const std::vector<ByteRange>& ranges, Assembly& assembly) {
    std::atomic<std::size_t> next{0};
    co_return co_await run_together(
        std::min(ranges_in_flight, ranges.size()),
        [&](const std::atomic<bool>& failed) -> asio::awaitable<Step<void>> {
            for (std::size_t i = next++; i < ranges.size() && !failed; i = next++) {
                auto fetched = fetch_range(job, client, settings, ranges[i], assembly);
                if (auto outcome = co_await std::move(fetched); !outcome) co_return outcome;
            }
            co_return Step<void>{};
        });
}

// The assembled file's digest, in hex.
Step<std::string> digest_of(const FileJob& job, Assembly& assembly) {
    StagingFile& file = *assembly.file;
    if (file.size() != *job.size)
        return std::unexpected(std::string{"the assembly has another size"});
    Sha256 hasher;
    // Gigabytes take seconds to hash: a stop of the run is looked for between pieces.
    constexpr std::uint64_t piece = std::uint64_t{64} << 20;
    for (std::uint64_t from = 0; from < file.size(); from += piece) {
        if (interrupted()) return std::unexpected(std::string{client_stopped});
        if (auto read = file.read_back(
                std::min(file.size(), from + piece),
                [&](std::string_view bytes) { hasher.update(bytes); }, from);
            !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    return to_hex(hasher.finish());
}

// The checked assembly, made durable, in place of the target.
Step<void> place(const FileJob& job, Assembly& assembly) {
    auto flushed = assembly.file->flush_and_close();
    assembly.file.reset();
    if (!flushed) return flushed;
    return put_in_place(assembly.path, job.local_path, job.replaces_running_program);
}

asio::awaitable<PatchOutcome> patch_steps(const FileJob& job, HttpClient& client,
                                          const DownloadSettings& settings, Assembly& assembly) {
    MemoryLease index_memory{client.memory_budget()};
    Patched patched;
    auto fetched = fetch_index(job, client, settings, index_memory, patched.fetched);
    auto index = co_await std::move(fetched);
    if (!index) {
        co_return std::unexpected(
            stopped_or(PatchFallbackKind::index_refused, std::move(index.error())));
    }
    auto copied = copy_local_blocks(job, settings, *index, assembly);
    auto found = co_await std::move(copied);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // Not one block in common: the whole file in one request costs the same bytes, and
    // unlike ranges it can be resumed.
    if (std::none_of(found->begin(), found->end(), [](bool b) { return b; })) {
        co_return std::unexpected(PatchFallback{PatchFallbackKind::no_block_in_common, {}});
    }
    const auto ranges = missing_ranges(*index, *found, longest_range);
    std::uint64_t to_fetch = 0;
    for (const ByteRange& range : ranges) to_fetch += range.last - range.first + 1;
    patched.fetched += to_fetch;
    job.line->count_bytes("fetching changes", 0, to_fetch);
    // The index is no longer needed: its memory goes before the ranges take theirs.
    *index = BlockIndex{};
    index_memory.release();
    auto ranged = fetch_ranges(job, client, settings, ranges, assembly);
    if (auto outcome = co_await std::move(ranged); !outcome) {
        if (assembly.write_failure)
            co_return std::unexpected(local_failure(*assembly.write_failure));
        co_return std::unexpected(
            stopped_or(PatchFallbackKind::range_refused, std::move(outcome.error())));
    }
    auto hashed = blocking_step([&] { return digest_of(job, assembly); });
    auto digest = co_await std::move(hashed);
    if (!digest) co_return std::unexpected(local_failure(std::move(digest.error())));
    if (*digest != job.expected_hash)
        co_return std::unexpected(PatchFallback{PatchFallbackKind::digest, {}});
    auto placed = blocking_step([&] { return place(job, assembly); });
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
    Assembly assembly;
    assembly.path =
        sibling_path(job.local_path, patch_name(staging_name(job.path, job.expected_hash)));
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
            assembly.file.reset();
            return remove_file(assembly.path);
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
