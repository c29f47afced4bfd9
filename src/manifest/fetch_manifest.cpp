#include "manifest/fetch_manifest.hpp"

#include "manifest/signature_file.hpp"
#include "manifest/urls.hpp"
#include "support/http_status.hpp"
#include "support/retry_policy.hpp"
#include "support/signature.hpp"
#include "text/text_decoding.hpp"

namespace tarnwick {

namespace {

std::string signature_url(const std::string& manifest_url) { return manifest_url + ".sig"; }

// A signature file is one line of base64 of about a hundred characters: a host that sends
// more is cut off here rather than filling memory.
constexpr std::size_t largest_signature_file = 16 << 10;

// Fetches the manifest's signature and checks it over `manifest`. A failure's text is the
// one line the run ends with; it counts as transient when fetching the signature failed
// that way, or when the manifest's own status says the server is busy (the body is then an
// error page, which no signature matches).
asio::awaitable<std::expected<void, AttemptFailure>> check_signature(
    HttpClient& client, std::string url, const ReleasePublicKey& key, const std::string& manifest,
    long manifest_status, const RequestOptions& options) {
    // Touched by the client's thread during the transfer, read here once it has ended.
    std::string body;
    bool too_long = false;
    long status = 0;
    // Only a signature's body is wanted: an error page ends the transfer at its head.
    BodySink sink{[&status](const ResponseHead& head) {
                      status = head.status;
                      return status == 200;
                  },
                  [&body, &too_long](std::string_view bytes) {
                      if (body.size() + bytes.size() > largest_signature_file) {
                          too_long = true;
                          return false;
                      }
                      body.append(bytes);
                      return true;
                  }};
    auto request = client.stream(url, std::move(sink), options);
    auto response = co_await std::move(request);
    if (too_long) {
        co_return std::unexpected(AttemptFailure{
            "The update's signature (manifest.json.sig) is malformed: it is larger than " +
                std::to_string(largest_signature_file >> 10) + " KiB, which no signature is",
            "status " + std::to_string(manifest_status), is_transient_status(manifest_status), 0,
            false, manifest_status});
    }
    if (status != 0 && status != 200) {
        co_return std::unexpected(
            AttemptFailure{"The update is not signed: the server answered status " +
                               std::to_string(status) + " for manifest.json.sig",
                           "status " + std::to_string(status),
                           is_transient_status(status) || is_transient_status(manifest_status), 0,
                           false, manifest_status});
    }
    if (!response) {
        const HttpError& error = response.error();
        co_return std::unexpected(
            AttemptFailure{"Cannot fetch the update's signature: " + to_string(error), error.cause,
                           error.transient, 0, host_unreachable(error)});
    }
    const auto signature = read_signature_file(body);
    if (!signature) {
        co_return std::unexpected(AttemptFailure{
            "The update's signature (manifest.json.sig) is malformed: " + signature.error(),
            "status " + std::to_string(manifest_status), is_transient_status(manifest_status), 0,
            false, manifest_status});
    }
    const auto verified = verify_release(key, manifest, *signature);
    if (!verified) {
        co_return std::unexpected(AttemptFailure{
            "The built-in release key cannot be used: " + verified.error(), "", false, 0});
    }
    if (!*verified) {
        co_return std::unexpected(AttemptFailure{
            "The update's signature does not match: the manifest was not signed with the "
            "studio's key, so the update may have been tampered with",
            "status " + std::to_string(manifest_status), is_transient_status(manifest_status), 0,
            false, manifest_status});
    }
    co_return std::expected<void, AttemptFailure>{};
}

// One attempt: the manifest, or how the attempt failed.
asio::awaitable<std::expected<Manifest, AttemptFailure>> fetch_once(
    HttpClient& client, const std::string& url, const ReleasePublicKey* release_key,
    const RequestOptions& options) {
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    // A server that stops sending must not hold the run for ever.
    auto request = client.get(url, options);
    auto response = co_await std::move(request);
    if (!response) {
        const HttpError& error = response.error();
        co_return std::unexpected(AttemptFailure{to_string(error), error.cause, error.transient, 0,
                                                 host_unreachable(error)});
    }

    // The signature covers the bytes as they came, so it is checked before anything reads
    // them; an error page fails here too, and is retried when its status says so.
    if (release_key != nullptr) {
        auto check = check_signature(client, signature_url(url), *release_key, response->body,
                                     response->status, options);
        auto checked = co_await std::move(check);
        if (!checked) {
            // A manifest's error page fails the signature; the host may say when to come back.
            AttemptFailure failure = std::move(checked.error());
            take_retry_after(failure, response->retry_after);
            co_return std::unexpected(std::move(failure));
        }
    }

    // The status is not looked at: an error page fails below, as text that is no manifest.
    // The body becomes the text in its own memory when it is UTF-8 already: a large
    // manifest is never held twice. The signature covers the bytes, not the label the host
    // sends beside them: signed bytes are read as the UTF-8 the publisher wrote, so that no
    // host can change what a signed manifest names.
    const long status = response->status;
    const std::optional<std::string> retry_after = std::move(response->retry_after);
    std::string text = decode_text_in_place(
        std::move(response->body),
        release_key != nullptr ? std::string{"utf-8"} : charset_label(response->content_type));
    // The manifest keeps the text: its paths and digests are read where they stand.
    auto manifest = parse_manifest(std::move(text));
    if (!manifest) {
        // A server that is busy or down for a moment says so with its status, and may say
        // when to come back.
        AttemptFailure failure{std::move(manifest.error()),
                               "status " + std::to_string(status),
                               is_transient_status(status),
                               0,
                               false,
                               status};
        take_retry_after(failure, retry_after);
        co_return std::unexpected(std::move(failure));
    }
    co_return std::move(*manifest);
}

}  // namespace

asio::awaitable<std::expected<Manifest, RunError>> fetch_manifest(
    HttpClient& client, std::string base_url, const Settings& settings,
    const ReleasePublicKey* release_key, bool* unreachable) {
    const std::string url = manifest_url(base_url);
    const RequestOptions options{.stall_timeout = settings.stall_timeout};
    Retries retries{settings.retries};
    for (;;) {
        auto attempt = fetch_once(client, url, release_key, options);
        auto manifest = co_await std::move(attempt);
        if (manifest) co_return std::move(*manifest);
        const auto pause = retries.after(manifest.error());
        if (!pause) {
            const AttemptFailure& failure = manifest.error();
            if (unreachable != nullptr) *unreachable = failure.unreachable;
            RunError error = make_run_error(failure.text);
            // An error page read as a manifest fails as text; what the host meant is its status.
            if (failure.status != 0 && !is_success_status(failure.status)) {
                error.causes.push_back("the host answered " + status_text(failure.status));
            }
            co_return std::unexpected(std::move(error));
        }
        asio::steady_timer timer{co_await asio::this_coro::executor, *pause};
        auto waited = timer.async_wait(asio::use_awaitable);
        co_await std::move(waited);
    }
}

}  // namespace tarnwick
