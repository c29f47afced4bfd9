#pragma once

// Streams one request with a receiver that notes everything it is told, for the HTTP
// client's tests on both platforms.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace tarnwick::test_support {

// What a streamed body's receiver saw, and the outcome. The receiver stops the transfer at
// the head when `stop_after` is 0, else once it holds `stop_after` bytes.
struct Streamed {
    std::vector<ResponseHead> heads;
    std::string body;
    int blocks = 0;
    bool data_before_head = false;
    std::expected<HttpResponse, HttpError> result;
};

inline Streamed stream(asio::thread_pool& pool, HttpClient& client, std::string url,
                       RequestOptions options = {},
                       std::size_t stop_after = std::numeric_limits<std::size_t>::max()) {
    Streamed out;
    BodySink sink{[&](const ResponseHead& head) {
                      out.heads.push_back(head);
                      return stop_after > 0;
                  },
                  [&](std::string_view bytes) {
                      out.data_before_head |= out.heads.empty();
                      ++out.blocks;
                      out.body.append(bytes);
                      return out.body.size() < stop_after;
                  }};
    auto done = asio::co_spawn(pool, client.stream(std::move(url), std::move(sink), options),
                               asio::use_future);
    if (done.wait_for(std::chrono::seconds{120}) != std::future_status::ready) {
        ADD_FAILURE() << "no answer in two minutes";
        std::abort();
    }
    out.result = done.get();
    return out;
}

}  // namespace tarnwick::test_support
