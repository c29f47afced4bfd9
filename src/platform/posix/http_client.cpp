// Placeholder until the libcurl client lands.
#include "support/http_client.hpp"

namespace tarnwick {

struct HttpClient::Impl {};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create() {
    return std::shared_ptr<HttpClient>(new HttpClient(std::make_unique<Impl>()));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::get(std::string url,
                                                                       RequestOptions) {
    co_return std::unexpected(HttpError{HttpErrorKind::send, url, "not available yet"});
}

}  // namespace tarnwick
