#include "download/scheduling.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "manifest/urls.hpp"
#include "support/file_key.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

namespace {

// The end of one started task, awaitable from any executor by any number of waiters.
class TaskEnd {
  public:
    void finish(std::optional<std::string> failure) {
        std::vector<Waiter<>> waiters;
        {
            std::lock_guard lock{mutex_};
            failure_ = std::move(failure);
            done_ = true;
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) waiter();
    }

    asio::awaitable<void> wait() {
        {
            std::lock_guard lock{mutex_};
            if (done_) co_return;
        }
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                std::unique_lock lock{mutex_};
                // The task may have ended between the check above and now.
                if (done_) {
                    lock.unlock();
                    Waiter<>{std::move(handler)}();
                    return;
                }
                waiters_.emplace_back(std::move(handler));
            },
            asio::use_awaitable);
    }

    // The task's failure line; read only after wait().
    std::optional<std::string> take_failure() {
        std::lock_guard lock{mutex_};
        return std::move(failure_);
    }

  private:
    std::mutex mutex_;
    bool done_ = false;
    std::optional<std::string> failure_;
    std::vector<Waiter<>> waiters_;
};

// Runs one file's task after the previous task on the same local file, if any, has ended.
// An exception that escapes the task still ends the file's line, as a failure.
asio::awaitable<std::optional<std::string>> run_file_task(std::shared_ptr<TaskEnd> previous,
                                                          FileJob job,
                                                          std::shared_ptr<const FileTask> task) {
    auto line = job.line;
    const std::string path = job.path;
    std::exception_ptr escaped;
    try {
        if (previous) co_await previous->wait();
        previous.reset();
        // Named first: g++ 12 destroys temporaries of a co_await expression twice, and
        // the job holds the slot.
        auto running = (*task)(std::move(job));
        co_return co_await std::move(running);
    } catch (...) {
        escaped = std::current_exception();
    }
    std::string text = failure_line(path, internal_failure(escaped));
    line->fail(text);
    co_return text;
}

// The loop itself; it runs on the workers, so that a slot released by a finishing task
// starts the next file in the same thread.
asio::awaitable<std::vector<std::string>> schedule_on_workers(
    std::vector<OutOfDateFile> out_of_date, std::uint64_t count, std::string base_url,
    std::string install_dir, DownloadBoard& board, LineStyle style, FileTask task) {
    auto download_slots = FifoSemaphore::create(count);
    auto shared_task = std::make_shared<const FileTask>(std::move(task));
    auto workers = Runtime::current().workers().get_executor();

    std::vector<std::shared_ptr<TaskEnd>> started;
    started.reserve(out_of_date.size());
    // The last task started for each local file, so that the next one waits for it.
    std::unordered_map<std::string, std::shared_ptr<TaskEnd>> last_for_file;

    for (auto& file : out_of_date) {
        FileJob job;
        job.url = file_url(base_url, file.path);
        job.local_path = join_local_path(install_dir, file.path);
        job.expected_hash = std::move(file.entry.hash);
        job.size = file.entry.size;
        if (file.entry.blocks)
            job.blocks_url = file_url(base_url, block_index_path(job.expected_hash));
        job.path = std::move(file.path);
        auto end = std::make_shared<TaskEnd>();
        auto previous = std::exchange(last_for_file[local_file_key(job.local_path)], end);

        job.slot = co_await download_slots->acquire();
        job.line = board.add_line(style, job.path);
        asio::co_spawn(workers, run_file_task(std::move(previous), std::move(job), shared_task),
                       [end](std::exception_ptr escaped, std::optional<std::string> failure) {
                           // run_file_task catches everything; this only guards against a failure
                           // in the coroutine machinery itself.
                           if (escaped) failure = internal_failure(escaped);
                           end->finish(std::move(failure));
                       });
        started.push_back(std::move(end));
    }
    out_of_date.clear();
    last_for_file.clear();

    std::vector<std::string> failures;
    for (auto& end : started) {
        co_await end->wait();
        if (auto failure = end->take_failure()) failures.push_back(std::move(*failure));
        end.reset();
    }
    co_return failures;
}

}  // namespace

asio::awaitable<std::vector<std::string>> schedule_file_tasks(
    std::vector<OutOfDateFile> out_of_date, std::uint64_t count, std::string base_url,
    std::string install_dir, DownloadBoard& board, LineStyle style, FileTask task) {
    auto workers = Runtime::current().workers().get_executor();
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    auto loop = asio::co_spawn(
        workers,
        schedule_on_workers(std::move(out_of_date), count, std::move(base_url),
                            std::move(install_dir), board, std::move(style), std::move(task)),
        asio::use_awaitable);
    co_return co_await std::move(loop);
}

}  // namespace tarnwick
