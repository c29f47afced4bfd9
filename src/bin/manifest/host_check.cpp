/*
 * Fetches a published release from its host and reports on stdout whether what arrives matches the
 * manifest. check_host loads the optional key, gets the manifest, looks at its caching header,
 * then turns the entries into one job per distinct URL. Several fetch_some coroutines share those
 * jobs through an atomic index and write one result slot per job, which problem() judges once they
 * have finished; last comes a one-byte range request. The calling thread blocks on futures while
 * the coroutines run on the runtime's workers. An error is returned only when the check cannot
 * begin; a host that fails it gives false.
 */
#include "bin/manifest/host_check.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <vector>

#include "bin/manifest/release_check.hpp"
#include "manifest/fetch_manifest.hpp"
#include "manifest/manifest.hpp"
#include "manifest/urls.hpp"
#include "support/file_io.hpp"
#include "support/http_client.hpp"
#include "support/http_status.hpp"
#include "support/key_files.hpp"
#include "support/runtime.hpp"
#include "support/settings.hpp"
#include "support/sha256.hpp"
#include "support/terminal.hpp"
#include "text/shown_text.hpp"

namespace tarnwick {

namespace {

// Far more than any key file; a larger file is no key.
constexpr std::size_t longest_key_file = 64 * 1024;

// One URL to fetch: the first listed path that names it and what it must hold.
struct Job {
    std::string path;
    std::string url;
    std::string hash;
    // Empty when the manifest lists no size; the digest alone then decides.
    std::optional<std::uint64_t> size;
    // Fetched from the store by its digest instead of by its path.
    bool object = false;
    bool encoded_slash = false;  // a path with a folder, fetched with "%2F"
};

// What came back for one job. `error` is set when the transfer failed, and `hash` then stays
// empty; a status of 0 means that no response head arrived.
struct Fetched {
    long status = 0;
    std::string hash;
    std::uint64_t size = 0;
    std::optional<std::string> error;
};

// Hashes and counts the body as it arrives, so that a large file is never held in memory. The
// client and the options are references and must outlive the coroutine.
asio::awaitable<Fetched> fetch_digest(HttpClient& client, std::string url,
                                      const RequestOptions& options) {
    Fetched fetched;
    Sha256 digest;
    // The callbacks write to locals of this coroutine, which live in its frame while it is
    // suspended on the transfer.
    BodySink sink{[&](const ResponseHead& head) {
                      fetched.status = head.status;
                      return true;
                  },
                  [&](std::string_view data) {
                      digest.update(data);
                      fetched.size += data.size();
                      return true;
                  }};
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto request = client.stream(std::move(url), std::move(sink), options);
    auto response = co_await std::move(request);
    if (!response) {
        fetched.error = to_string(response.error());
    } else {
        fetched.status = response->status;
        fetched.hash = to_hex(digest.finish());
    }
    co_return fetched;
}

asio::awaitable<void> fetch_some(HttpClient& client, const RequestOptions& options,
                                 const std::vector<Job>& jobs, std::atomic<std::size_t>& next,
                                 std::vector<Fetched>& results, std::atomic<std::size_t>& done) {
    // Each coroutine takes the next unclaimed job, so one held up by a large file does not delay
    // the rest. The slots need no lock, because no index is handed out twice and the vector is
    // sized before the start.
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
        auto fetch = fetch_digest(client, jobs[i].url, options);
        results[i] = co_await std::move(fetch);
        ++done;
    }
}

// The status of a request for the first byte of `url`; the body of a host that answers
// with the whole file is not read.
asio::awaitable<long> first_byte_status(HttpClient& client, std::string url,
                                        RequestOptions options) {
    long status = 0;
    BodySink sink{[&](const ResponseHead& head) {
                      status = head.status;
                      // Returning false ends the transfer at the head. A host that ignores the
                      // range answers 200 with the whole file, and that status has been noted by
                      // then.
                      return head.status == 206;
                  },
                  [](std::string_view) { return true; }};
    // HTTP byte ranges include both ends, so 0 to 0 asks for one byte. The options are this
    // coroutine's own copy, which leaves the caller's without a range.
    options.range_from = 0;
    options.range_to = 0;
    auto request = client.stream(std::move(url), std::move(sink), options);
    auto response = co_await std::move(request);
    (void)response;  // a stopped transfer fails; its status is what counts
    co_return status;
}

// The Cache-Control header the host sends with `url`: its head alone is read.
asio::awaitable<std::optional<std::string>> cache_control_of(HttpClient& client, std::string url,
                                                             const RequestOptions& options) {
    // Stays empty both when the header is missing and when no answer came; the caller treats the
    // two alike.
    std::optional<std::string> caching;
    BodySink sink{[&](const ResponseHead& head) {
                      caching = head.cache_control;
                      return false;
                  },
                  [](std::string_view) { return false; }};
    auto request = client.stream(std::move(url), std::move(sink), options);
    auto response = co_await std::move(request);
    (void)response;  // stopped at its head on purpose
    co_return caching;
}

// Whether a Cache-Control value keeps caches from serving a stored copy unasked.
bool revalidated(std::string_view caching) {
    std::string lower{caching};
    // The cast to unsigned char matters because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A search for substrings, so other directives may stand beside these: "Public, Max-Age=0"
    // matches once lowered, while "max-age=60" does not.
    return lower.find("no-cache") != std::string::npos ||
           lower.find("no-store") != std::string::npos ||
           lower.find("max-age=0") != std::string::npos;
}

// Binary mebibytes with one decimal: 1572864 bytes give "1.5 MiB". The largest 64-bit count needs
// 14 digits before the point, well within the buffer.
std::string size_text(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// What is wrong with one fetched file; nothing when it is served as listed.
std::optional<std::string> problem(const Job& job, const Fetched& fetched) {
    // For a store object the line also shows where it lies. rfind takes the last "objects/", so a
    // base URL that contains the same text is not mistaken for it.
    const std::string shown =
        quoted_path(job.path) +
        (job.object ? " (" + job.url.substr(job.url.rfind("objects/")) + ")" : "");
    // The order picks the most telling message: a failed transfer has no digest to compare, and an
    // error page would otherwise be reported as other content.
    if (fetched.error) return shown + ": " + *fetched.error;
    if (!is_success_status(fetched.status))
        return shown + ": the host answered " + status_text(fetched.status);
    if (fetched.hash != job.hash)
        return shown + ": the host sends other content (" + std::to_string(fetched.size) +
               " bytes whose digest is " + fetched.hash + ")";
    // Reached only when the digest matched, so a difference here means that the listed size does
    // not fit the content the manifest itself names.
    if (job.size && *job.size != fetched.size)
        return shown + ": the host sends " + std::to_string(fetched.size) +
               " bytes where the manifest lists " + std::to_string(*job.size);
    return std::nullopt;
}

}  // namespace

std::expected<bool, RunError> check_host(const HostCheckArgs& args) {
    std::optional<ReleasePublicKey> key;
    if (args.key) {
        const std::string context = "Cannot use the public key " + quoted_path(*args.key);
        std::string text;
        const bool read = read_file_chunks(*args.key, [&](std::string_view chunk) {
            // Stops collecting once the text is over the limit, so a huge file costs at most one
            // chunk more. The test is <= so that a file can get past the limit and be refused
            // below: 65536 bytes pass, 65537 do not.
            if (text.size() <= longest_key_file) text += chunk;
        });
        if (!read || text.size() > longest_key_file)
            return std::unexpected(make_run_error(context + ": it cannot be opened or read"));
        auto public_key = read_public_key(text);
        if (!public_key)
            return std::unexpected(make_run_error(context + ": " + public_key.error()));
        key = *public_key;
    }
    std::string base = args.url;
    // Object URLs are made by appending to the base, so without the slash the last folder's name
    // would run into the object's path.
    if (!base.ends_with('/')) base += '/';

    // An optional lets the construction sit inside the try block while the runtime itself lives
    // until the function returns.
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        return std::unexpected(
            make_run_error(std::string{"Failed building the Runtime: "} + e.what()));
    }
    const Settings settings = read_settings();
    const RequestOptions options{.stall_timeout = settings.stall_timeout};
    auto client = HttpClient::create(body_memory_budget(settings.memory_limit));
    if (!client) return std::unexpected(make_run_error(client.error()));
    auto workers = runtime->workers().get_executor();

    // Counts files not served as listed and a failed range test; the caching advice is left out,
    // so a host can pass with that warning.
    std::size_t problems = 0;
    std::string report = "🔎 Checking the release served at " + base + "\n";
    // The coroutine gets a pointer into `key` and a reference to the settings; both stay valid
    // because get() below blocks until it has finished.
    auto fetched_manifest = asio::co_spawn(
        workers, fetch_manifest(**client, base, settings, key ? &*key : nullptr), asio::use_future);
    auto manifest = fetched_manifest.get();
    if (!manifest) {
        // Without a manifest there is nothing to compare, so the report is written here and the
        // other checks are skipped.
        report += "❌ manifest.json: " + format_report(manifest.error()) + "\n";
        report += "❌ The host does not serve the release: players cannot update from it.\n";
        write_stdout(report);
        runtime->shutdown();
        return false;
    }
    report += "✅ manifest.json: " + std::to_string(manifest->size()) + " file(s) listed" +
              (key ? ", its signature verified" : "") + "\n";
    // Advice, not a fault of what is served: a cached manifest delays a release, it does not
    // break one.
    auto looked = asio::co_spawn(workers, cache_control_of(**client, manifest_url(base), options),
                                 asio::use_future);
    const auto caching = looked.get();
    if (caching && revalidated(*caching)) {
        report += "✅ manifest.json is asked for anew by caches (Cache-Control: " + *caching + ")\n";
    } else {
        report += "⚠️ manifest.json may be kept by caches (" +
                  (caching ? "Cache-Control: " + *caching : std::string{"no Cache-Control"}) +
                  "): players behind a cache or CDN may be offered the old release for a "
                  "while. Send \"Cache-Control: no-cache\" with manifest.json and its "
                  "signature, and \"public, max-age=31536000, immutable\" with objects.\n";
    }

    std::vector<Job> jobs;
    std::map<std::string, std::size_t> by_url;
    for (const auto& [path, entry] : *manifest) {
        // With a store, the URL comes from the digest; otherwise it comes from the path, and
        // "maps/a.pak" is then marked as having an encoded slash while "a.pak" is not.
        Job job{std::string{path},
                entry.object ? base + object_path(entry.hash) : file_url(base, path),
                std::string{entry.hash},
                entry.size,
                entry.object,
                !entry.object && path.find('/') != std::string_view::npos};
        // Paths with the same content share one object URL, which is fetched once and reported
        // under the first path. The map copies the URL before the job is moved away.
        if (by_url.emplace(job.url, jobs.size()).second) jobs.push_back(std::move(job));
    }
    // Given its full size before any coroutine starts, because they hold references to it and
    // write by index.
    std::vector<Fetched> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    {
        std::vector<std::future<void>> running;
        // No more coroutines than jobs: 16 asked for and 3 URLs to fetch start 3.
        const auto count = std::min<std::uint64_t>(args.count, jobs.size());
        for (std::uint64_t i = 0; i < count; ++i) {
            running.push_back(
                asio::co_spawn(workers, fetch_some(**client, options, jobs, next, results, done),
                               asio::use_future));
        }
        const bool on_terminal = is_terminal(StdStream::err);
        std::size_t shown = 0;
        // Waiting in order loses nothing: a coroutine that finished earlier is ready as soon as
        // its turn comes.
        for (auto& one : running) {
            // The 200 ms timeout only paces the progress line; without a terminal the loop goes on
            // waiting and prints nothing.
            while (one.wait_for(std::chrono::milliseconds{200}) != std::future_status::ready) {
                if (!on_terminal) continue;
                const std::string line = "🔎 Fetched " + std::to_string(done.load()) + "/" +
                                         std::to_string(jobs.size()) + " file(s)";
                write_stderr("\r" + line);
                shown = line.size();
            }
            // Rethrows here what the coroutine threw, if anything.
            one.get();
        }
        // Blanks out the progress line. Its length is in bytes, and the 4-byte emoji takes fewer
        // columns than that, so the spaces cover the whole line.
        if (shown > 0) write_stderr("\r" + std::string(shown, ' ') + "\r");
    }
    std::vector<std::string> lines;
    bool encoded_404 = false;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Counts failed transfers too, but the total is shown only when there are none.
        bytes += results[i].size;
        if (auto line = problem(jobs[i], results[i])) {
            lines.push_back(std::move(*line));
            // Only a 404 for a path with a folder hints that the host rejects encoded slashes; the
            // advice is then given once, after the list.
            if (jobs[i].encoded_slash && results[i].status == 404) encoded_404 = true;
        }
    }
    if (lines.empty()) {
        report += "✅ Every listed file is served exactly: " + std::to_string(jobs.size()) +
                  " file(s), " + size_text(bytes) + "\n";
    } else {
        problems += lines.size();
        report += "❌ " + std::to_string(lines.size()) + " of " + std::to_string(jobs.size()) +
                  " file(s) are not served as the manifest lists them:\n";
        for (const auto& line : lines) report += "  " + line + "\n";
        if (encoded_404) {
            report +=
                "  The updater asks for a file by its whole path, its slashes encoded (%2F); a "
                "host that answers 404 to those must allow them (Apache httpd: "
                "`AllowEncodedSlashes On`), or publish with --store, whose objects need none.\n";
        }
    }

    // Entries without a size count as 0, and of equal sizes the first wins. With no jobs the
    // result is end(), which the next test catches before reading it.
    const auto largest = std::max_element(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        return a.size.value_or(0) < b.size.value_or(0);
    });
    // A range of one byte proves nothing on a one-byte file, where it is the whole content, and an
    // empty file has no first byte.
    if (largest != jobs.end() && largest->size.value_or(0) > 1) {
        auto ranged = asio::co_spawn(workers, first_byte_status(**client, largest->url, options),
                                     asio::use_future);
        const long status = ranged.get();
        // Only 206 shows that the range was honoured; a 200 is a success elsewhere but here means
        // that the host sent the file from its start.
        if (status == 206) {
            report += "✅ Range requests are answered (one byte of " + quoted_path(largest->path) +
                      ": 206 Partial Content)\n";
        } else {
            ++problems;
            report += "❌ Range requests are not answered: one byte of " +
                      quoted_path(largest->path) + " came back as " +
                      (status == 0 ? std::string{"no answer"} : status_text(status)) +
                      "; interrupted downloads start over and large files cannot be patched. "
                      "Enable byte ranges on the host and any CDN in front of it.\n";
        }
    }
    report += problems == 0
                  ? "✅ The host serves the release exactly.\n"
                  : "❌ The host does not serve the release exactly: " + std::to_string(problems) +
                        " problem(s).\n";
    write_stdout(report);
    // Each future has been collected by now, so no coroutine still uses the client when this
    // pointer is dropped ahead of the runtime's shutdown.
    client->reset();
    runtime->shutdown();
    return problems == 0;
}

}  // namespace tarnwick
