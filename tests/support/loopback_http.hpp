#pragma once

// A plain HTTP/1.1 server on 127.0.0.1 for the HTTP client's unit tests: one thread of its
// own, any number of connections, each reading request heads one after another. Each
// request's path goes to the test's `answer`, which writes whatever reply the test needs
// (or none) and says whether the connection stays open.

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::test_support {

class LoopbackHttp {
  public:
    using Socket = asio::ip::tcp::socket;
    // Writes the reply to the request for `path`; false closes the connection.
    using Answer = std::function<asio::awaitable<bool>(Socket&, const std::string& path)>;

    explicit LoopbackHttp(Answer answer)
        : answer_(std::move(answer)),
          acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(context_, accept_loop(), asio::detached);
        thread_ = std::thread{[this] { context_.run(); }};
    }
    ~LoopbackHttp() {
        context_.stop();
        thread_.join();
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
               std::string{path};
    }
    int connections() const { return connections_.load(); }
    // Every request head received so far, in order of arrival.
    std::vector<std::string> heads() const {
        std::lock_guard lock{heads_mutex_};
        return heads_;
    }
    // For the answers' own timers.
    asio::io_context& context() { return context_; }

    static asio::awaitable<void> send(Socket& socket, std::string text) {
        co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
    }

  private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            Socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            ++connections_;
            asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(Socket socket) {
        try {
            std::string buffer;
            for (;;) {
                const std::size_t n = co_await asio::async_read_until(
                    socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
                const std::string head = buffer.substr(0, n);
                buffer.erase(0, n);
                {
                    std::lock_guard lock{heads_mutex_};
                    heads_.push_back(head);
                }
                const auto start = head.find(' ') + 1;
                const std::string path = head.substr(start, head.find(' ', start) - start);
                if (!co_await answer_(socket, path)) co_return;
            }
        } catch (const std::exception&) {
            // The client went away; nothing to answer.
        }
    }

    Answer answer_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<int> connections_{0};
    mutable std::mutex heads_mutex_;
    std::vector<std::string> heads_;
};

}  // namespace tarnwick::test_support
