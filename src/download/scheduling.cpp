#include "download/scheduling.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "manifest/urls.hpp"
#include "support/file_key.hpp"
#include "support/interrupt.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

namespace {

// The end of one started task, awaitable from any executor by any number of waiters.
class TaskEnd {
  public:
    void finish() {
        std::vector<Waiter<>> waiters;
        {
            std::lock_guard lock{mutex_};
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

  private:
    std::mutex mutex_;
    bool done_ = false;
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

// What the loop and its running tasks share. A task that ends leaves nothing behind but
// its failure line, so that tens of thousands of files cost memory only while they run.
struct Started {
    std::mutex mutex;
    // The last task started for each local file, while it runs, so that the next task for
    // the same file waits for it.
    std::unordered_map<std::string, std::shared_ptr<TaskEnd>> last_for_file;
    std::vector<std::pair<std::size_t, std::string>> failures;  // (place in the list, line)
    std::size_t running = 0;
    bool all_started = false;
    TaskEnd all_ended;

    // Called once per task as it ends.
    void ended(std::size_t place, const std::string& key, const std::shared_ptr<TaskEnd>& end,
               std::optional<std::string> failure) {
        end->finish();
        bool last = false;
        {
            std::lock_guard lock{mutex};
            if (auto it = last_for_file.find(key); it != last_for_file.end() && it->second == end)
                last_for_file.erase(it);
            if (failure) failures.emplace_back(place, std::move(*failure));
            last = --running == 0 && all_started;
        }
        if (last) all_ended.finish();
    }
};

// The loop itself; it runs on the workers, so that a slot released by a finishing task
// starts the next file in the same thread.
asio::awaitable<std::vector<std::string>> schedule_on_workers(
    std::vector<OutOfDateFile> out_of_date, std::uint64_t count, std::string base_url,
    std::string install_dir, DownloadBoard& board, LineStyle style, FileTask task) {
    auto download_slots = FifoSemaphore::create(count);
    auto shared_task = std::make_shared<const FileTask>(std::move(task));
    auto workers = Runtime::current().workers().get_executor();
    auto started = std::make_shared<Started>();

    // After a stop no file starts: the loop ends and the tasks that run end soon after.
    for (std::size_t place = 0; place < out_of_date.size() && !interrupted(); ++place) {
        auto& file = out_of_date[place];
        FileJob job;
        // An object's path has plain slashes: a store is served as any folder of files.
        job.url = file.entry.object ? base_url + object_path(file.entry.hash)
                                    : file_url(base_url, file.path);
        job.local_path = join_local_path(install_dir, file.path);
        job.expected_hash = std::move(file.entry.hash);
        job.size = file.entry.size;
        // A store's index too, whose digest was checked to be one (hex digits only).
        if (file.entry.blocks)
            job.blocks_url = file.entry.object
                                 ? base_url + block_index_path(job.expected_hash)
                                 : file_url(base_url, block_index_path(job.expected_hash));
        job.path = std::move(file.path);

        job.slot = co_await download_slots->acquire();
        if (interrupted()) break;
        auto end = std::make_shared<TaskEnd>();
        std::string key = local_file_key(job.local_path);
        std::shared_ptr<TaskEnd> previous;
        {
            std::lock_guard lock{started->mutex};
            auto& last = started->last_for_file[key];
            previous = std::exchange(last, end);
            ++started->running;
        }
        job.line = board.add_line(style, job.path);
        asio::co_spawn(workers, run_file_task(std::move(previous), std::move(job), shared_task),
                       [started, place, key = std::move(key), end = std::move(end)](
                           std::exception_ptr escaped, std::optional<std::string> failure) {
                           // run_file_task catches everything; this only guards against a failure
                           // in the coroutine machinery itself.
                           if (escaped) failure = internal_failure(escaped);
                           started->ended(place, key, end, std::move(failure));
                       });
    }
    out_of_date.clear();
    bool none_running = false;
    {
        std::lock_guard lock{started->mutex};
        started->all_started = true;
        none_running = started->running == 0;
    }
    if (!none_running) co_await started->all_ended.wait();

    std::sort(started->failures.begin(), started->failures.end());
    std::vector<std::string> failures;
    failures.reserve(started->failures.size());
    for (auto& [place, line] : started->failures) failures.push_back(std::move(line));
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
