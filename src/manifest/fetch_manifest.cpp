#include "manifest/fetch_manifest.hpp"

#include "manifest/urls.hpp"
#include "text/text_decoding.hpp"

namespace tarnwick {

asio::awaitable<std::expected<Manifest, RunError>> fetch_manifest(HttpClient& client,
                                                                  std::string base_url) {
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto request = client.get(manifest_url(base_url));
    auto response = co_await std::move(request);
    if (!response) co_return std::unexpected(make_run_error(to_string(response.error())));

    // The status is not looked at: an error page fails below, as text that is no manifest.
    // The body becomes the text in its own memory when it is UTF-8 already: a large
    // manifest is never held twice.
    std::string text =
        decode_text_in_place(std::move(response->body), charset_label(response->content_type));
    // The manifest keeps the text: its paths and digests are read where they stand.
    auto manifest = parse_manifest(std::move(text));
    if (!manifest) co_return std::unexpected(make_run_error(std::move(manifest.error())));
    co_return std::move(*manifest);
}

}  // namespace tarnwick
