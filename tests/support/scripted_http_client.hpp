#pragma once

// An HttpClient that plays answers a test scripts, on a thread of its own as the system's
// client does, and records what each request asked for: the branches of a download can then
// be tested without a server.

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

struct ScriptedAnswer {
    ResponseHead head{};
    std::string body{};
    // Hang up after this many body bytes, as a connection reset would.
    std::optional<std::size_t> cut_after{};
};

struct AskedFor {
    std::string url{};
    RequestOptions options{};
};

class ScriptedHttpClient final : public HttpClient {
  public:
    explicit ScriptedHttpClient(std::deque<ScriptedAnswer> answers)
        : answers_(std::move(answers)), budget_(std::make_shared<MemoryBudget>(1u << 30)) {}
    ~ScriptedHttpClient() override {
        for (auto& thread : threads_) thread.join();
    }

    asio::awaitable<std::expected<HttpResponse, HttpError>> get(std::string url,
                                                                RequestOptions options) override {
        co_return co_await stream(std::move(url), BodySink{}, std::move(options));
    }

    asio::awaitable<std::expected<HttpResponse, HttpError>> stream(
        std::string url, BodySink sink, RequestOptions options) override {
        std::optional<ScriptedAnswer> answer;
        {
            std::lock_guard lock{mutex_};
            asked_.push_back({url, options});
            if (!answers_.empty()) {
                answer = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        using Result = std::expected<HttpResponse, HttpError>;
        auto done = asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
            [&](auto handler) {
                std::lock_guard lock{mutex_};
                threads_.emplace_back([answer = std::move(answer), sink = std::move(sink), url,
                                       waiter = Waiter<Result>{std::move(handler)}]() mutable {
                    waiter(play(answer, sink, url));
                });
            },
            asio::use_awaitable);
        co_return co_await std::move(done);
    }

    std::shared_ptr<MemoryBudget> memory_budget() const override { return budget_; }
    void stop() override {}

    std::vector<AskedFor> asked() const {
        std::lock_guard lock{mutex_};
        return asked_;
    }

  private:
    static std::expected<HttpResponse, HttpError> play(const std::optional<ScriptedAnswer>& answer,
                                                       BodySink& sink, const std::string& url) {
        if (!answer)
            return std::unexpected(HttpError{HttpErrorKind::send, url, "no answer scripted"});
        HttpResponse response;
        response.status = answer->head.status;
        if (sink.head && !sink.head(answer->head)) {
            return std::unexpected(
                HttpError{HttpErrorKind::body, url, std::string{receiver_stopped}});
        }
        const std::size_t end = std::min(answer->body.size(), answer->cut_after.value_or(SIZE_MAX));
        constexpr std::size_t piece = 3000;  // odd pieces, as a network delivers them
        for (std::size_t at = 0; at < end; at += piece) {
            // A receiver without room holds this body up until it says so, as the system's
            // client does (only this thread waits: it plays this answer alone).
            if (sink.room) {
                auto room = std::make_shared<std::promise<void>>();
                if (!sink.room([room] { room->set_value(); })) room->get_future().wait();
            }
            const std::string_view bytes =
                std::string_view{answer->body}.substr(at, std::min(piece, end - at));
            if (sink.data && !sink.data(bytes)) {
                return std::unexpected(
                    HttpError{HttpErrorKind::body, url, std::string{receiver_stopped}});
            }
            if (!sink.data) response.body.append(bytes);
        }
        if (answer->cut_after) {
            return std::unexpected(HttpError{HttpErrorKind::body, url, "connection reset", true});
        }
        return response;
    }

    mutable std::mutex mutex_;
    std::deque<ScriptedAnswer> answers_;
    std::vector<AskedFor> asked_;
    std::vector<std::thread> threads_;
    std::shared_ptr<MemoryBudget> budget_;
};

}  // namespace tarnwick
