#include "download/update_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <utility>

#include "support/file_write.hpp"
#include "support/sha256.hpp"

namespace tarnwick {

namespace {

constexpr std::chrono::seconds default_stall_timeout{60};

// Steps up to the write; the error is the failure's one-line text. The body goes back to
// the client once it has served, written or not.
asio::awaitable<std::expected<void, std::string>> fetch_verify_write(const FileJob& job,
                                                                     HttpClient& client,
                                                                     RequestOptions options) {
    // The status is not looked at: an error page simply fails the digest check.
    // Awaitables are named first throughout: g++ 12 destroys temporaries of a co_await
    // expression twice.
    auto request = client.get(job.url, options);
    auto response = co_await std::move(request);
    if (!response) co_return std::unexpected(to_string(response.error()));
    const std::string& body = response->body;

    std::expected<void, std::string> outcome;
    if (sha256_hex(body) != job.expected_hash) {
        outcome = std::unexpected("Hash mismatch for " + job.path);
    } else {
        // Folders, then the file: one trip to the blocking pool.
        try {
            auto write = run_blocking([&local_path = job.local_path, &body] {
                return write_file_creating_folders(local_path, body);
            });
            outcome = co_await std::move(write);
        } catch (const BackgroundTaskFailed& failed) {
            outcome = std::unexpected(std::string{failed.what()});
        }
    }
    client.recycle(std::move(*response));
    co_return outcome;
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
                                                        RequestOptions options) {
    std::optional<std::string> failure;
    try {
        auto steps = fetch_verify_write(job, *client, options);
        auto outcome = co_await std::move(steps);
        if (!outcome) failure = std::move(outcome.error());
    } catch (...) {
        // Nothing may end a task without its line saying so.
        failure = internal_failure(std::current_exception());
    }

    std::optional<std::string> line_text;
    if (failure) {
        line_text = failure_line(job.path, *failure);
        job.line->fail(*line_text);
    } else {
        job.line->complete(job.path);
    }
    // Only now may the next file's line appear below this one.
    job.slot.release();
    co_return line_text;
}

std::chrono::seconds stall_timeout(const char* env_value) {
    if (env_value == nullptr) return default_stall_timeout;
    std::string_view text{env_value};
    std::int64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || end != text.data() + text.size()) return default_stall_timeout;
    // A number too large for the client's clocks is as good as the largest it takes.
    constexpr std::int64_t longest = std::numeric_limits<std::int32_t>::max();
    if (error == std::errc::result_out_of_range && text.front() != '-')
        seconds = longest;
    else if (error != std::errc{} || seconds <= 0)
        return default_stall_timeout;
    return std::chrono::seconds{std::min(seconds, longest)};
}

}  // namespace tarnwick
