#include "manifest/fetch_manifest.hpp"

#include "manifest/urls.hpp"
#include "support/environment.hpp"
#include "support/retry_policy.hpp"
#include "text/text_decoding.hpp"

namespace tarnwick {

namespace {

// One attempt: the manifest, or how the attempt failed.
asio::awaitable<std::expected<Manifest, AttemptFailure>> fetch_once(HttpClient& client,
                                                                    const std::string& url) {
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    // A server that stops sending must not hold the run for ever.
    auto request = client.get(url, request_options_from_environment());
    auto response = co_await std::move(request);
    if (!response) {
        const HttpError& error = response.error();
        co_return std::unexpected(
            AttemptFailure{to_string(error), error.cause, error.transient, 0});
    }

    // The status is not looked at: an error page fails below, as text that is no manifest.
    // The body becomes the text in its own memory when it is UTF-8 already: a large
    // manifest is never held twice.
    const long status = response->status;
    std::string text =
        decode_text_in_place(std::move(response->body), charset_label(response->content_type));
    // The manifest keeps the text: its paths and digests are read where they stand.
    auto manifest = parse_manifest(std::move(text));
    if (!manifest) {
        // A server that is busy or down for a moment says so with its status.
        co_return std::unexpected(AttemptFailure{std::move(manifest.error()),
                                                 "status " + std::to_string(status),
                                                 is_transient_status(status), 0});
    }
    co_return std::move(*manifest);
}

}  // namespace

asio::awaitable<std::expected<Manifest, RunError>> fetch_manifest(HttpClient& client,
                                                                  std::string base_url) {
    const std::string url = manifest_url(base_url);
    const auto retries = environment("TARNWICK_RETRIES");
    unsigned retries_left = retry_count(retries ? retries->c_str() : nullptr);
    for (unsigned failures = 1;; ++failures) {
        auto attempt = fetch_once(client, url);
        auto manifest = co_await std::move(attempt);
        if (manifest) co_return std::move(*manifest);
        const auto next = next_attempt(manifest.error(), retries_left, failures);
        if (!next) co_return std::unexpected(make_run_error(std::move(manifest.error().text)));
        --retries_left;
        asio::steady_timer timer{co_await asio::this_coro::executor, next->pause};
        auto waited = timer.async_wait(asio::use_awaitable);
        co_await std::move(waited);
    }
}

}  // namespace tarnwick
