/*
 * Runs the download loop against a board and tasks that write what happens to one shared log, then
 * checks the order of the events and the failure lines returned. The fixture drives the outer
 * coroutine on its own single-threaded context while the loop and the tasks run on the runtime's
 * workers, so the log is locked. Gates hold tasks back until a wanted state is reached, which
 * makes the limit and overlap tests independent of thread timing. A gate that is never opened
 * leaves the test waiting.
 */
#include "download/scheduling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "support/paths.hpp"
#include "support/runtime.hpp"

namespace tarnwick {
namespace {

// Every event of the board and the tasks, in the order it happened.
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        // Board lines and tasks write from several worker threads; the lock also gives the events
        // one order.
        std::lock_guard lock{mutex};
        events.push_back(std::move(event));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock{mutex};
        return events;
    }
};

struct RecordingLine : FileLine {
    RecordingLine(std::shared_ptr<Log> log, std::string text) : log(std::move(log)), text(text) {}
    void set_text(std::string t) override { log->add("text " + t); }
    void complete(std::string t) override { log->add("complete " + t); }
    void fail(std::string t) override { log->add("fail " + t); }
    std::shared_ptr<Log> log;
    std::string text;
};

struct RecordingBoard : DownloadBoard {
    explicit RecordingBoard(std::shared_ptr<Log> log) : log(std::move(log)) {}
    std::shared_ptr<FileLine> add_line(LineStyle style, std::string text) override {
        // The style has to come through the loop unchanged.
        EXPECT_EQ(style.template_text, file_line_style().template_text);
        log->add("add " + text);
        return std::make_shared<RecordingLine>(log, text);
    }
    std::shared_ptr<Log> log;
};

// A gate that tasks wait at until someone opens it; usable from any thread.
class Gate {
  public:
    void open() {
        std::vector<Waiter<>> waiters;
        {
            std::lock_guard lock{mutex_};
            open_ = true;
            // The waiters are taken out under the lock and called after it is released, so one
            // that carries on at once does not run while the mutex is held.
            waiters.swap(waiters_);
        }
        for (auto& w : waiters) w();
    }
    // The open flag is tested and the waiter stored under one lock, so an opening on another
    // thread either finds the waiter or is seen by it; no wake-up is lost. Once open, the gate
    // stays open for later callers.
    asio::awaitable<void> pass() {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                std::unique_lock lock{mutex_};
                if (open_) {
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
    bool open_ = false;
    std::vector<Waiter<>> waiters_;
};

// The list views its digests, as it views the manifest in a run: they are kept here.
std::vector<OutOfDateFile> files(std::initializer_list<const char*> paths) {
    // A deque leaves its elements where they are as it grows; in a vector, growth would move the
    // strings and break the views of earlier entries.
    static std::deque<std::string> digests;
    std::vector<OutOfDateFile> out;
    for (const char* p : paths) {
        out.emplace_back(p, FileEntry{digests.emplace_back(std::string{"hash-of-"} + p)});
    }
    return out;
}

// Ends the job's line as update_file does: final state first, then the slot.
std::optional<std::string> finish(FileJob& job, Log& log, bool ok = true) {
    std::optional<std::string> failure;
    if (ok) {
        job.line->complete(job.path);
    } else {
        failure = failure_line(job.path, "nope");
        job.line->fail(*failure);
    }
    // Logged before the slot is given back: afterwards the loop may add the next file's line at
    // once from another thread, and that event could come first.
    log.add("release " + job.path);
    job.slot.release();
    return failure;
}

class SchedulingTest : public ::testing::Test {
  protected:
    // Returns only when the loop has waited for every task, which is why tests can hand their
    // tasks references to local variables. An exception from the loop would come out of the future
    // here.
    std::vector<std::string> run(std::vector<OutOfDateFile> list, std::uint64_t count,
                                 FileTask task) {
        asio::io_context main_context{1};
        auto future =
            asio::co_spawn(main_context,
                           schedule_file_tasks(std::move(list), count, "https://h/tarnwick/files/",
                                               ".", board, file_line_style(), std::move(task)),
                           asio::use_future);
        main_context.run();
        return future.get();
    }

    // The loop takes its workers from the current runtime, so one must exist before a test calls
    // run. As the first member it is also destroyed last, after the board and the log.
    Runtime runtime;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    RecordingBoard board{log};
};

// With a single slot the next line cannot be added before the previous task has released, so the
// whole log has just one valid order and is compared in full.
TEST_F(SchedulingTest, OneSlotRunsTheFilesStrictlyOneAfterAnotherInListOrder) {
    auto list = files({"b.pak", "a.pak", "data/c d.pak"});
    // The largest 64-bit size, a size of zero and no size at all must reach the task as three
    // different things; the log shows the last as "-".
    list[1].entry.size = 18446744073709551615u;
    list[2].entry.size = 0;
    auto failures = run(std::move(list), 1, [&](FileJob job) {
        // The inner lambda captures nothing and takes all it needs as parameters. Parameters live
        // in the coroutine's frame, while captures would live in the lambda object, which is gone
        // by the time the coroutine resumes.
        return [](FileJob job, Log& log) -> asio::awaitable<std::optional<std::string>> {
            log.add("start " + job.path + " " + job.url + " " + job.local_path + " " +
                    job.expected_hash + " " + (job.size ? std::to_string(*job.size) : "-"));
            // Goes back through the executor's queue, which gives the loop a chance to start the
            // next file too early if the slot did not hold it.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            log.add("end " + job.path);
            co_return finish(job, log);
        }(std::move(job), *log);
    });
    EXPECT_TRUE(failures.empty());
    // The local paths are the platform's join of the folder and the manifest path.
    // The manifest's size, when it lists one, goes with the job.
    const auto started = [](const std::string& path, const std::string& encoded,
                            const std::string& size) {
        return "start " + path + " https://h/tarnwick/files/" + encoded + " " +
               join_local_path(".", path) + " hash-of-" + path + " " + size;
    };
    // The URL encodes the slash as well as the space, while the board line and the failure text
    // use the manifest path as it stands.
    const std::vector<std::string> expected = {
        "add b.pak",
        started("b.pak", "b.pak", "-"),
        "end b.pak",
        "complete b.pak",
        "release b.pak",
        "add a.pak",
        started("a.pak", "a.pak", "18446744073709551615"),
        "end a.pak",
        "complete a.pak",
        "release a.pak",
        "add data/c d.pak",
        started("data/c d.pak", "data%2Fc%20d.pak", "0"),
        "end data/c d.pak",
        "complete data/c d.pak",
        "release data/c d.pak",
    };
    EXPECT_EQ(log->snapshot(), expected);
}

TEST_F(SchedulingTest, NeverMoreThanCountInFlightAndLinesFollowTheList) {
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    Gate all_slots_taken;
    auto list = files({"1", "2", "3", "4", "5", "6", "7"});
    auto failures = run(list, 3, [&](FileJob job) {
        return [](FileJob job, Log& log, std::atomic<int>& in_flight, std::atomic<int>& most,
                  Gate& gate) -> asio::awaitable<std::optional<std::string>> {
            int now = ++in_flight;
            int seen = most.load();
            // Raises the maximum without a lock. A failed exchange reloads the value seen: with 2
            // to store over 1, if another task has stored 3 meanwhile, the loop ends and 3 stays.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Nobody finishes before three run at once, so the limit is really reached.
            if (now == 3) gate.open();
            // The first two tasks wait here for the third; later ones find the gate open and pass
            // straight through.
            co_await gate.pass();
            // Counted down before finish gives up the slot; the other way round, the next task
            // could count itself in first and show 4 although the limit was kept.
            --in_flight;
            co_return finish(job, log, job.path != "4");
        }(std::move(job), *log, in_flight, most, all_slots_taken);
    });
    EXPECT_EQ(most.load(), 3);
    EXPECT_EQ(failures, (std::vector<std::string>{"4 (error: nope)"}));

    // Lines are added in list order, and never more than three are in progress.
    std::vector<std::string> added;
    // A line's final state is logged before its slot is released, so the lines open in the log at
    // one time cannot outnumber the slots.
    int open_lines = 0;
    for (const auto& event : log->snapshot()) {
        if (event.starts_with("add ")) {
            added.push_back(event.substr(4));
            ++open_lines;
            EXPECT_LE(open_lines, 3) << "at " << event;
        } else if (event.starts_with("complete ") || event.starts_with("fail ")) {
            --open_lines;
        }
    }
    EXPECT_EQ(added, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(SchedulingTest, ATaskThatThrowsFailsItsOwnLineAndTheOthersCarryOn) {
    auto failures = run(files({"a", "b", "c", "d"}), 2, [&](FileJob job) {
        return [](FileJob job, Log& log) -> asio::awaitable<std::optional<std::string>> {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            if (job.path == "b") throw std::runtime_error("boom");
            // Not a std::exception, so there is no message to add and the line ends at "internal
            // error".
            if (job.path == "d") throw 42;
            co_return finish(job, log);
        }(std::move(job), *log);
    });
    // The two may end in either order on the workers; the result is sorted by place in the list.
    EXPECT_EQ(failures, (std::vector<std::string>{"b (error: internal error: boom)",
                                                  "d (error: internal error)"}));
    auto events = log->snapshot();
    for (const char* final_state : {"complete a", "fail b (error: internal error: boom)",
                                    "complete c", "fail d (error: internal error)"}) {
        // Just one final state for each line: the tasks that throw never reach finish, so the
        // scheduler has to end their lines for them.
        EXPECT_EQ(std::count(events.begin(), events.end(), final_state), 1) << final_state;
    }
}

TEST_F(SchedulingTest, EntriesNamingOneLocalFileTakeTurnsInListOrder) {
    // On POSIX a backslash joins as "/" and empty components name nothing new: all three
    // "x" entries are the same local file.
    Gate other_started;
    // Four slots for four files, so only the turn-taking can hold an "x" entry back, never a
    // missing slot.
    auto failures =
        run(files({"data/x.pak", "other.pak", "data\\x.pak", "data//x.pak"}), 4, [&](FileJob job) {
            return [](FileJob job, Log& log,
                      Gate& other) -> asio::awaitable<std::optional<std::string>> {
                log.add("start " + job.path);
                if (job.path == "other.pak") {
                    other.open();
                } else {
                    // Holds the file while the others could start, if they were allowed to.
                    co_await other.pass();
                    // The pause only gives a wrongly started task time to show in the log; correct
                    // turns pass whatever the timing.
                    auto timer = asio::steady_timer{co_await asio::this_coro::executor,
                                                    std::chrono::milliseconds(20)};
                    co_await timer.async_wait(asio::use_awaitable);
                }
                log.add("end " + job.path);
                co_return finish(job, log);
            }(std::move(job), *log, other_started);
        });
    EXPECT_TRUE(failures.empty());

    std::vector<std::string> same_file;
    for (const auto& event : log->snapshot()) {
        // The events of other.pak may fall anywhere between these, so they are left out.
        if ((event.starts_with("start ") || event.starts_with("end ")) &&
            event.find("x.pak") != std::string::npos) {
            same_file.push_back(event);
        }
    }
    EXPECT_EQ(same_file, (std::vector<std::string>{"start data/x.pak", "end data/x.pak",
                                                   "start data\\x.pak", "end data\\x.pak",
                                                   "start data//x.pak", "end data//x.pak"}));
    // Each keeps its own line.
    auto events = log->snapshot();
    EXPECT_EQ(std::count(events.begin(), events.end(), "add data\\x.pak"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "complete data//x.pak"), 1);
}

TEST_F(SchedulingTest, EmptyListAndHugeCounts) {
    bool called = false;
    auto none = run({}, 3, [&](FileJob) -> asio::awaitable<std::optional<std::string>> {
        called = true;
        co_return std::nullopt;
    });
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(called);
    EXPECT_TRUE(log->snapshot().empty());

    // Every file starts at once when the limit is above the list's length.
    Gate all_started;
    // No task ends before all three have started, so a count that wrapped to a limit below three
    // would leave the run waiting.
    std::atomic<int> started{0};
    auto failures =
        run(files({"a", "b", "c"}), std::numeric_limits<std::uint64_t>::max(), [&](FileJob job) {
            return [](FileJob job, Log& log, std::atomic<int>& started,
                      Gate& gate) -> asio::awaitable<std::optional<std::string>> {
                if (++started == 3) gate.open();
                co_await gate.pass();
                co_return finish(job, log);
            }(std::move(job), *log, started, all_started);
        });
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace tarnwick
