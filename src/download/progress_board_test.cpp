/*
 * Drives boards against a fake terminal that records each redraw, so that both the exact bytes and
 * the number of redraws can be checked. A change to a line goes through the board and its limiter
 * into the recorded writes, and screen() replays those into the rows a user would see. Time moves
 * only when a test advances the clock, and ticks come only when a test plays them, except in the
 * last test, which runs a real ticker thread. A terminal has to outlive its board and lines, whose
 * callbacks point back into it.
 */
#include "download/progress_board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/board_output.hpp"
#include "text/text_cells.hpp"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes a string rather than a char because the bar's cells are several bytes long in UTF-8.
std::string repeat(std::string_view cell, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += cell;
    return out;
}

// Both pieces start after the clock's digits, so a test puts the time it expects in front. A line
// that counts no bytes has position 0 of length 1, an empty bar, until complete() moves the
// position to the length.
const std::string in_flight = "] 📦 " + repeat("░", 40) + " ";
const std::string done = "] 📦 " + repeat("█", 40) + " ";

// Stands in for standard error: keeps every redraw and plays a settable clock.
struct FakeTerminal {
    // Taken inside each callback and helper, since lines may be changed from several threads. It
    // is not recursive: no helper may call another while holding it.
    std::mutex mutex;
    std::vector<std::string> writes;
    Clock::time_point now{};
    TerminalSize size{};

    // The last member, the ticker's start, stays empty: on such a board a line may count bytes,
    // but its clock moves only when the line itself changes.
    BoardOutput output() {
        return {[this](std::string_view bytes) {
                    std::lock_guard lock(mutex);
                    writes.emplace_back(bytes);
                },
                [this] {
                    std::lock_guard lock(mutex);
                    return size;
                },
                [this] {
                    std::lock_guard lock(mutex);
                    return now;
                },
                {}};
    }
    void advance(Clock::duration by) {
        std::lock_guard lock(mutex);
        now += by;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return writes.size();
    }
    // The board's ticker, played by hand: `tick()` does what the ticker's thread would.
    std::function<void()> ticker;
    int tickers_started = 0;
    BoardOutput ticking_output() {
        BoardOutput out = output();
        // Keeps the board's tick function and hands back no ticker. The board remembers that it
        // started one by a flag, not by this pointer, so a second line does not start another. The
        // function points into the board: call it only while the board lives.
        out.start_ticker = [this](std::function<void()> tick) {
            ++tickers_started;
            ticker = std::move(tick);
            return std::unique_ptr<BoardTicker>{};
        };
        return out;
    }
    void tick() {
        // ASSERT_TRUE returns from this helper only, which keeps an empty function from being
        // called and throwing; the calling test goes on, marked as failed.
        ASSERT_TRUE(ticker) << "no ticker was started";
        ticker();
    }

    // The rows the terminal shows after every redraw, for the sequences the board writes:
    // cursor up, carriage return, clear to the end of the row, line feed and text.
    std::vector<std::string> screen() {
        std::lock_guard lock(mutex);
        std::vector<std::string> rows;
        // Row and pending text carry over from one write to the next, because a redraw's cursor-up
        // counts from where the previous redraw left the cursor.
        std::size_t row = 0;
        std::string pending;
        for (const auto& bytes : writes) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const char c = bytes[i];
                if (c == '\x1b') {
                    // Skips the escape byte and the bracket, then reads the number up to the
                    // command's letter: for "\x1b[2A", n is 2 and j ends on the 'A'.
                    std::size_t n = 0, j = i + 2;
                    while (std::isdigit(static_cast<unsigned char>(bytes[j])))
                        n = n * 10 + static_cast<std::size_t>(bytes[j++] - '0');
                    // Held at the top row as on a terminal; without the minimum the unsigned row
                    // would wrap round.
                    if (bytes[j] == 'A') row -= std::min(n, row);
                    if (bytes[j] == 'K') {
                        if (rows.size() <= row) rows.resize(row + 1);
                        // The board ends a row's text with the clear, so this is where the row is
                        // complete. It replaces the old row whole, and nothing of a longer earlier
                        // text remains.
                        rows[row] = pending;
                    }
                    // Leaves i on the command's letter; the loop's own step goes past it.
                    i = j;
                } else if (c == '\r') {
                    pending.clear();
                } else if (c == '\n') {
                    ++row;
                    pending.clear();
                } else {
                    pending += c;
                }
            }
        }
        return rows;
    }
};

TEST(ProgressBoard, RedrawsInPlaceFromTheFirstChangedLine) {
    FakeTerminal terminal;
    auto board = create_board(terminal.output());
    auto a = board->add_line(file_line_style(), "data/maps/harbour.pak");
    terminal.advance(2s);
    auto b = board->add_line(file_line_style(), "Tarnwick.exe");
    terminal.advance(3h + 5min + 9s);
    b->complete("Tarnwick.exe");
    terminal.advance(1s);
    // This line started 2 s before the other and ends 1 s after it, so its clock shows 03:05:09 +
    // 3 s = 03:05:12.
    a->fail("data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)");
    // An ended line stays as it ended.
    a->complete("data/maps/harbour.pak");
    b->set_text("again");

    const std::string b_done = "[03:05:09" + done + "Tarnwick.exe\x1b[K\n";
    const std::vector<std::string> expected{
        "\r[00:00:00" + in_flight + "data/maps/harbour.pak\x1b[K\n",
        "\r[00:00:00" + in_flight + "Tarnwick.exe\x1b[K\n",
        "\r\x1b[1A" + b_done,
        // The second line is rewritten as last rendered, not rendered anew.
        "\r\x1b[2A[03:05:12" + in_flight +
            "data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)\x1b[K\n\r" +
            b_done,
    };
    // Four writes for six calls: the two made on ended lines return before the board is told, so
    // they do not cause a redraw even though the last change was forced.
    EXPECT_EQ(terminal.writes, expected);
}

TEST(ProgressBoard, BurstsAreLimitedAndNothingIsLost) {
    FakeTerminal terminal;
    auto board = create_board(terminal.output());
    std::vector<std::shared_ptr<FileLine>> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(board->add_line(file_line_style(), "file"));
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 10; ++i) {
            lines[i]->set_text("file " + std::to_string(i) + " round " + std::to_string(round));
        }
    }
    terminal.advance(999us);
    // 60 changes within a millisecond: the burst of 20 and no more.
    EXPECT_EQ(terminal.count(), 20u);
    auto screen = terminal.screen();
    ASSERT_EQ(screen.size(), 10u);
    // The twenty redraws went to the ten added lines and the ten texts of round 0. Rounds 1 to 4
    // changed the lines but were not drawn.
    EXPECT_EQ(screen[9], "[00:00:00" + in_flight + "file 9 round 0");

    // The next redraw the budget allows shows every line as last set.
    terminal.advance(50ms);
    lines[0]->set_text("file 0 round 5");
    EXPECT_EQ(terminal.count(), 21u);
    screen = terminal.screen();
    EXPECT_EQ(screen[0], "[00:00:00" + in_flight + "file 0 round 5");
    EXPECT_EQ(screen[9], "[00:00:00" + in_flight + "file 9 round 4");

    // Final states are always drawn, budget or not.
    for (int i = 9; i >= 0; --i) lines[i]->complete("file " + std::to_string(i));
    // One forced redraw for each of the ten ends, 21 + 10, with no time passed for the budget to
    // grow.
    EXPECT_EQ(terminal.count(), 31u);
    screen = terminal.screen();
    ASSERT_EQ(screen.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(screen[i], "[00:00:00" + done + "file " + std::to_string(i));
}

TEST(ProgressBoard, LinesWiderThanTheTerminalAreCut) {
    FakeTerminal terminal;
    // Columns first, then rows.
    terminal.size = {30, 0};
    auto board = create_board(terminal.output());
    auto line = board->add_line(file_line_style(), "data/maps/harbour.pak");
    line->complete("data/maps/harbour.pak");
    // "[00:00:00] 📦 " takes 14 cells, the emoji two of them.
    EXPECT_EQ(terminal.screen(), std::vector<std::string>{"[00:00:00] 📦 " + repeat("█", 15)});
    // Measured in cells, not bytes: 14 before the bar and 15 of the bar make 29, which leaves the
    // last of the 30 columns free.
    for (const auto& row : terminal.screen()) EXPECT_LE(text_cells(row), 29u);
}

TEST(ProgressBoard, LinesScrolledOffTheScreenAreLeftAlone) {
    FakeTerminal terminal;
    terminal.size = {0, 4};
    auto board = create_board(terminal.output());
    std::vector<std::shared_ptr<FileLine>> lines;
    for (int i = 0; i < 6; ++i)
        lines.push_back(board->add_line(file_line_style(), std::to_string(i)));
    lines[0]->complete("0");
    // Only the three lines above the cursor's row can be reached.
    EXPECT_EQ(terminal.writes.back(), "\r\x1b[3A[00:00:00" + in_flight + "3\x1b[K\n\r[00:00:00" +
                                          in_flight + "4\x1b[K\n\r[00:00:00" + in_flight +
                                          "5\x1b[K\n");
}

TEST(ProgressBoard, LinesChangedFromManyThreadsAllEndOnScreen) {
    FakeTerminal terminal;
    auto board = create_board(terminal.output());
    constexpr int threads = 8, per_thread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                auto line = board->add_line(file_line_style(), name);
                // Both endings force a redraw, so the last one leaves nothing waiting for the
                // limiter and the screen can be checked right after the joins.
                if (i % 2 == 0) {
                    line->complete(name);
                } else {
                    line->fail(name + " (error: write zero)");
                }
            }
        });
    }
    for (auto& w : workers) w.join();

    const auto screen = terminal.screen();
    ASSERT_EQ(screen.size(), std::size_t{threads * per_thread});
    std::set<std::string> seen;
    for (const auto& row : screen) {
        const bool complete = row.find(done) != std::string::npos;
        const bool failed = row.ends_with(" (error: write zero)");
        EXPECT_TRUE(complete != failed) << row;
        // Cuts the clock off and keeps bar and name. The names differ, so a repeated entry would
        // mean that one line was drawn on two rows and, with 200 rows in all, that another is
        // missing.
        EXPECT_TRUE(seen.insert(row.substr(row.find(complete ? done : in_flight))).second) << row;
    }
}

TEST(ProgressBoard, DrawsNothingWithoutATerminal) {
    // Without a write function, add_line hands out the shared line whose methods do nothing.
    auto board = create_board({});
    auto line = board->add_line(file_line_style(), "a");
    line->set_text("b");
    line->fail("b (error: write zero)");
    SUCCEED();  // nothing to draw on and nothing to fail
}

constexpr std::uint64_t MiB = std::uint64_t{1} << 20, GiB = MiB << 10;

// Full cells, then the half-shaded head if there is one, then empty cells up to 40: bar(30, true)
// is 30 + 1 + 9. Filled and head together must not exceed 40, or the unsigned count wraps.
std::string bar(std::size_t filled, bool head) {
    return repeat("█", filled) + (head ? "▒" : "") + repeat("░", 40 - filled - (head ? 1 : 0));
}

TEST(ProgressBoard, ALineCountingBytesShowsThemAndItsClockRunsOnTheTick) {
    FakeTerminal terminal;
    auto board = create_board(terminal.ticking_output());
    auto small = board->add_line(file_line_style(), "data/readme.txt");
    auto big = board->add_line(file_line_style(), "data/world.pak");
    EXPECT_EQ(terminal.tickers_started, 0);  // small files alone never start it
    big->count_bytes("", 0, 4 * GiB);
    EXPECT_EQ(terminal.tickers_started, 1);
    EXPECT_EQ(terminal.screen()[1],
              "[00:00:00] 📦 " + bar(0, false) + " data/world.pak  0 B of 4.0 GiB");

    // Bytes are counted, not drawn: the line moves on at the ticks, once a second.
    for (int i = 0; i < 4; ++i) {
        big->add_bytes(12 * MiB);
        terminal.advance(250ms);
        const std::size_t writes = terminal.count();
        terminal.tick();
        // The clock counts whole seconds: at 250, 500 and 750 ms it still reads 0 and nothing is
        // drawn; the fourth step reaches 1 s.
        EXPECT_EQ(terminal.count(), writes + (i == 3 ? 1 : 0)) << i;
    }
    auto screen = terminal.screen();
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[0], "[00:00:00" + in_flight + "data/readme.txt");
    // 48 of 4096 MiB is less than half a cell, so only the head shows. The 4048 MiB left take
    // about 84 s at 48 MiB/s, shown as 1 min.
    EXPECT_EQ(screen[1], "[00:00:01] 📦 " + bar(0, true) +
                             " data/world.pak  48 MiB of 4.0 GiB · 48 MiB/s · 1 min left");

    // A retry's note replaces the figures while it waits; the bar and the clock stay.
    big->set_text("data/world.pak (retrying in 2 s: status 503)");
    terminal.advance(2s);
    terminal.tick();
    EXPECT_EQ(terminal.screen()[1],
              "[00:00:03] 📦 " + bar(0, true) + " data/world.pak (retrying in 2 s: status 503)");

    // The next attempt goes on from the 3 GiB kept: they fill the bar, but the speed is only
    // what arrives from then on.
    big->set_text("data/world.pak");
    big->count_bytes("", 3 * GiB, 4 * GiB);
    // No speed and no time left yet: counting anew restarted the rate, and it is sampled only at a
    // tick.
    EXPECT_EQ(terminal.screen()[1],
              "[00:00:03] 📦 " + bar(30, true) + " data/world.pak  3.0 GiB of 4.0 GiB");
    big->add_bytes(10 * MiB);
    terminal.advance(1s);
    terminal.tick();
    // 10 MiB came in the last second; the 1014 MiB left take about 101 s, shown as 2 min.
    EXPECT_EQ(terminal.screen()[1],
              "[00:00:04] 📦 " + bar(30, true) +
                  " data/world.pak  3.0 GiB of 4.0 GiB · 10 MiB/s · 2 min left");

    // The end fills the bar and stops the clock; the small line never moved.
    big->complete("data/world.pak");
    terminal.advance(5s);
    const std::size_t writes = terminal.count();
    terminal.tick();
    EXPECT_EQ(terminal.count(), writes);
    screen = terminal.screen();
    EXPECT_EQ(screen[0], "[00:00:00" + in_flight + "data/readme.txt");
    EXPECT_EQ(screen[1], "[00:00:04" + done + "data/world.pak");
    small->complete("data/readme.txt");
    // 1 + 2 + 1 + 5 s have passed since the line was added. It was never on the ticker, so its
    // clock jumps from 0 to 9 at this change.
    EXPECT_EQ(terminal.screen()[0], "[00:00:09" + done + "data/readme.txt");
}

TEST(ProgressBoard, PhasesAndUnknownTotals) {
    FakeTerminal terminal;
    auto board = create_board(terminal.ticking_output());
    auto patched = board->add_line(file_line_style(), "data/world.pak");
    auto unsized = board->add_line(file_line_style(), "data/video.bik");
    patched->count_bytes("scanning the local copy", 0, 4 * GiB);
    unsized->count_bytes("", 0, std::nullopt);
    patched->add_bytes(900 * MiB);
    unsized->add_bytes(5 * MiB);
    terminal.advance(1s);
    terminal.tick();
    auto screen = terminal.screen();
    // 900 of 4096 MiB is 8.8 of 40 cells: 8 full and the head. The 3196 MiB left take 3.6 s, shown
    // as 4.
    EXPECT_EQ(screen[0], "[00:00:01] 📦 " + bar(8, true) +
                             " data/world.pak  scanning the local copy: 900 MiB of 4.0 GiB · "
                             "900 MiB/s · 4 s left");
    // Without a total the bar cannot fill, and nothing says how long is left.
    EXPECT_EQ(screen[1], "[00:00:01] 📦 " + bar(0, false) + " data/video.bik  5.0 MiB · 5.0 MiB/s");

    // The next phase counts from nothing, its speed too.
    patched->count_bytes("fetching changes", 0, 40 * MiB);
    // The count is back at 0, but the clock still runs from when the line was added.
    EXPECT_EQ(terminal.screen()[0],
              "[00:00:01] 📦 " + bar(0, false) + " data/world.pak  fetching changes: 0 B of 40 MiB");
    patched->add_bytes(12 * MiB);
    terminal.advance(1s);
    terminal.tick();
    EXPECT_EQ(terminal.screen()[0], "[00:00:02] 📦 " + bar(12, true) +
                                        " data/world.pak  fetching changes: 12 MiB of 40 MiB · "
                                        "12 MiB/s · 3 s left");
    // A failed line keeps its bar as it was.
    unsized->fail("data/video.bik (error: write zero)");
    EXPECT_EQ(terminal.screen()[1],
              "[00:00:02] 📦 " + bar(0, false) + " data/video.bik (error: write zero)");
    // Three calls of count_bytes on two lines share one ticker.
    EXPECT_EQ(terminal.tickers_started, 1);
}

TEST(ProgressBoard, TickRedrawsKeepToTheLimiter) {
    FakeTerminal terminal;
    auto board = create_board(terminal.ticking_output());
    std::vector<std::shared_ptr<FileLine>> lines;
    for (int i = 0; i < 30; ++i) {
        lines.push_back(board->add_line(file_line_style(), "f" + std::to_string(i)));
    }
    // Adding thirty lines at one instant has already spent the burst, so this change is not drawn
    // yet.
    lines[0]->count_bytes("", 0, 1 * MiB);
    // A second on, the burst is spent again: the tick's redraw waits for the budget, and
    // loses nothing.
    terminal.advance(1s);
    for (int i = 1; i < 30; ++i) lines[i]->set_text("g" + std::to_string(i));
    const std::size_t writes = terminal.count();
    terminal.tick();
    EXPECT_EQ(terminal.count(), writes);
    terminal.advance(50ms);
    // The clock still reads 1 s, so this tick renders no line anew; it draws because the refused
    // redraw left its changes pending.
    terminal.tick();
    EXPECT_EQ(terminal.count(), writes + 1);
    const auto screen = terminal.screen();
    ASSERT_EQ(screen.size(), 30u);
    EXPECT_EQ(screen[0], "[00:00:01] 📦 " + bar(0, false) + " f0  0 B of 1.0 MiB · 0 B/s");
    EXPECT_EQ(screen[29], "[00:00:01" + in_flight + "g29");
}

TEST(ProgressBoard, TheTickerRunsOnlyWhileTheBoardDraws) {
    std::atomic<int> ticks{0};
    std::atomic<int> started{0};
    auto start_ticker = [&](std::function<void()> tick) {
        ++started;
        // Counts a tick only once the board's part is done. The counters are declared before the
        // boards, so they outlive the ticker's thread.
        return std::make_unique<BoardTicker>(1ms, [&ticks, tick = std::move(tick)] {
            tick();
            ++ticks;
        });
    };

    // A board that draws nothing counts nothing and starts no thread.
    BoardOutput undrawn;
    undrawn.start_ticker = start_ticker;
    auto quiet = create_board(undrawn);
    auto line = quiet->add_line(file_line_style(), "data/world.pak");
    line->count_bytes("", 0, 4 * GiB);
    line->add_bytes(MiB);
    line->complete("data/world.pak");
    EXPECT_EQ(started, 0);

    FakeTerminal terminal;
    BoardOutput output = terminal.output();
    output.start_ticker = start_ticker;
    auto board = create_board(output);
    auto big = board->add_line(file_line_style(), "data/world.pak");
    big->count_bytes("", 0, 4 * GiB);
    // Bounded, so that a ticker that never runs fails the check below instead of hanging the test.
    for (int waited = 0; ticks < 3 && waited < 10000; ++waited) std::this_thread::sleep_for(1ms);
    EXPECT_GE(ticks, 3);
    // Gone with the board's handle, though a line outlives it.
    board.reset();
    const int after = ticks;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ticks, after);
    EXPECT_EQ(started, 1);
    // The line holds the board itself, which therefore still draws after its handle is gone. The
    // fake clock never moved, hence 00:00:00 despite the real waiting.
    big->complete("data/world.pak");
    EXPECT_EQ(terminal.screen().back(), "[00:00:00" + done + "data/world.pak");
}

}  // namespace
}  // namespace tarnwick
