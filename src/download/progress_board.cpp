#include "download/progress_board.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/board_frame.hpp"
#include "download/board_output.hpp"
#include "download/line_render.hpp"
#include "download/redraw_limiter.hpp"
#include "download/transfer_rate.hpp"
#include "support/report_output.hpp"

namespace tarnwick {

LineStyle file_line_style() { return {"[{elapsed_precise}] 📦 {bar:40} {msg}", "█▒░"}; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

enum class LineState { in_progress, complete, failed };

// A line's state, shared by the board (which draws it) and the line's handle (which
// changes it); guarded by its own lock, except the byte count.
struct LineData {
    std::mutex mutex;
    const LineStyle style;
    const Clock::time_point started;
    std::uint64_t length = 1;
    std::uint64_t position = 0;
    LineState state = LineState::in_progress;
    std::string text;
    // The line as rendered at its last change; what every redraw shows.
    std::string rendered;
    std::chrono::seconds rendered_elapsed{0};

    // Counting bytes. `ticking`: the clock runs (the line has counted bytes and not ended);
    // `shows_bytes`: the figures follow the text (until the next text).
    bool ticking = false;
    bool shows_bytes = false;
    std::string phase;
    std::optional<std::uint64_t> total;
    // Written by the receiving thread without the lock, read at the board's ticks.
    std::atomic<std::uint64_t> done{0};
    TransferRate rate;

    LineData(LineStyle style_in, Clock::time_point started_in, std::string text_in)
        : style(std::move(style_in)), started(started_in), text(std::move(text_in)) {}

    std::chrono::seconds elapsed(Clock::time_point now) const {
        return std::chrono::duration_cast<std::chrono::seconds>(now - started);
    }

    void render(Clock::time_point now) {
        rendered_elapsed = elapsed(now);
        if (!shows_bytes) {
            rendered = render_line(style, {rendered_elapsed, position, length, text});
            return;
        }
        const std::uint64_t bytes = done.load(std::memory_order_relaxed);
        // Without a total the bar cannot fill: it stays empty, as on a line without bytes.
        length = total.value_or(1);
        position = total ? std::min(bytes, *total) : 0;
        std::string shown = text + "  ";
        if (!phase.empty()) shown += phase + ": ";
        shown += byte_figures({bytes, total, rate.bytes_per_second()});
        rendered = render_line(style, {rendered_elapsed, position, length, shown});
    }

    // At the board's tick: samples the speed, and renders the line anew when its clock has
    // moved on a second (its figures with it, so that they change no faster than they can
    // be read). Whether it did.
    bool tick(Clock::time_point now) {
        if (shows_bytes) rate.sample(now, done.load(std::memory_order_relaxed));
        if (elapsed(now) == rendered_elapsed) return false;
        render(now);
        return true;
    }
};

class Board {
  public:
    explicit Board(BoardOutput output)
        : output_(std::move(output)), limiter_(output_.now ? output_.now() : Clock::now()) {}

    ~Board() { stop_ticking(); }

    bool draws() const { return static_cast<bool>(output_.write); }
    Clock::time_point now() const { return output_.now ? output_.now() : Clock::now(); }

    std::size_t append(std::shared_ptr<LineData> line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        return lines_.size() - 1;
    }

    // Called after a line changed, without the line's lock held (the board takes the lines'
    // locks while it holds its own).
    void changed(std::size_t index, bool forced) {
        std::lock_guard lock(mutex_);
        if (index < drawn_) first_changed_ = std::min(first_changed_, index);
        redraw(forced);
    }

    // Puts a line that counts bytes on the ticker, starting the ticker with the first one.
    void keep_ticking(std::size_t index) {
        std::lock_guard lock(mutex_);
        if (std::find(ticking_.begin(), ticking_.end(), index) == ticking_.end()) {
            ticking_.push_back(index);
        }
        if (!ticker_started_ && !closed_ && output_.start_ticker) {
            ticker_started_ = true;
            ticker_ = output_.start_ticker([this] { tick(); });
        }
    }

    // The ticker's work: the lines whose clock runs, rendered anew where it moved, and a
    // redraw as the limiter allows. A line that ended leaves the ticker.
    void tick() {
        std::lock_guard lock(mutex_);
        const auto at = now();
        std::erase_if(ticking_, [&](std::size_t index) {
            LineData& line = *lines_[index];
            std::lock_guard line_lock(line.mutex);
            if (!line.ticking) return true;
            if (line.tick(at) && index < drawn_) first_changed_ = std::min(first_changed_, index);
            return false;
        });
        redraw(false);
    }

    // Stops the ticker for good; waits for a tick under way.
    void stop_ticking() {
        std::unique_ptr<BoardTicker> ticker;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            ticker = std::move(ticker_);
        }
        // Outside the lock: a tick under way takes it.
        ticker.reset();
    }

  private:
    // Under the board's lock.
    void redraw(bool forced) {
        if (first_changed_ == none && drawn_ == lines_.size()) return;  // already on screen
        if (!limiter_.allow(now(), forced)) return;  // the change waits for the next redraw

        const TerminalSize size = output_.size ? output_.size() : TerminalSize{};
        const std::size_t first = first_line_to_redraw(drawn_, first_changed_, size.rows);
        std::vector<std::string> rendered;
        rendered.reserve(lines_.size() - first);
        for (std::size_t i = first; i < lines_.size(); ++i) {
            std::lock_guard line_lock(lines_[i]->mutex);
            rendered.push_back(lines_[i]->rendered);
        }
        output_.write(board_frame(drawn_ - first, rendered, size.columns));
        drawn_ = lines_.size();
        first_changed_ = none;
    }

    std::mutex mutex_;
    const BoardOutput output_;
    RedrawLimiter limiter_;
    std::vector<std::shared_ptr<LineData>> lines_;
    // How many lines the last redraw left on screen, and the first of them changed since.
    std::size_t drawn_ = 0;
    std::size_t first_changed_ = none;
    // The lines whose clock runs, and what redraws them.
    std::vector<std::size_t> ticking_;
    std::unique_ptr<BoardTicker> ticker_;
    bool ticker_started_ = false;
    bool closed_ = false;  // the board's handle went: no ticker any more
};

class BoardLine : public FileLine {
  public:
    BoardLine(std::shared_ptr<Board> board, std::shared_ptr<LineData> data, std::size_t index)
        : board_(std::move(board)), data_(std::move(data)), index_(index) {}

    void set_text(std::string text) override { change(std::move(text), LineState::in_progress); }
    void complete(std::string text) override { change(std::move(text), LineState::complete); }
    void fail(std::string text) override { change(std::move(text), LineState::failed); }

    void count_bytes(std::string phase, std::uint64_t done,
                     std::optional<std::uint64_t> total) override {
        {
            std::lock_guard lock(data_->mutex);
            if (data_->state != LineState::in_progress) return;
            const auto now = board_->now();
            data_->ticking = true;
            data_->shows_bytes = true;
            data_->phase = std::move(phase);
            data_->total = total;
            data_->done.store(done, std::memory_order_relaxed);
            data_->rate.restart(now, done);
            data_->render(now);
        }
        board_->changed(index_, false);
        board_->keep_ticking(index_);
    }

    void add_bytes(std::uint64_t bytes) override {
        data_->done.fetch_add(bytes, std::memory_order_relaxed);
    }

  private:
    void change(std::string text, LineState next) {
        {
            std::lock_guard lock(data_->mutex);
            // A line ends once: its first final state is the one that stays.
            if (data_->state != LineState::in_progress) return;
            data_->text = std::move(text);
            data_->state = next;
            // A new text replaces the figures; the clock of a line that counted bytes runs on
            // while it waits (a retry's pause) and stops at the end.
            data_->shows_bytes = false;
            if (next != LineState::in_progress) data_->ticking = false;
            if (next == LineState::complete) data_->position = data_->length;
            data_->render(board_->now());
        }
        board_->changed(index_, next != LineState::in_progress);
    }

    const std::shared_ptr<Board> board_;
    const std::shared_ptr<LineData> data_;
    const std::size_t index_;
};

// The line of a board that draws nothing: it keeps nothing either, so that an update of
// tens of thousands of files does not hold a line for each until the board goes.
class UndrawnLine : public FileLine {
  public:
    void set_text(std::string) override {}
    void complete(std::string) override {}
    void fail(std::string) override {}
};

class BoardHandle : public DownloadBoard {
  public:
    explicit BoardHandle(BoardOutput output) : board_(std::make_shared<Board>(std::move(output))) {}
    // The lines may outlive the board's handle; its ticker does not.
    ~BoardHandle() override { board_->stop_ticking(); }

    std::shared_ptr<FileLine> add_line(LineStyle style, std::string text) override {
        if (!board_->draws()) {
            static const auto undrawn = std::make_shared<UndrawnLine>();
            return undrawn;
        }
        const auto started = board_->now();
        auto data = std::make_shared<LineData>(std::move(style), started, std::move(text));
        data->render(started);
        const std::size_t index = board_->append(data);
        board_->changed(index, false);
        return std::make_shared<BoardLine>(board_, std::move(data), index);
    }

  private:
    const std::shared_ptr<Board> board_;
};

}  // namespace

BoardOutput standard_error_output() {
    if (!is_terminal(StdStream::err)) return {};
    return {[](std::string_view bytes) { print_stderr(bytes); },
            [] { return terminal_size(StdStream::err); }, [] { return Clock::now(); },
            [](std::function<void()> tick) {
                return std::make_unique<BoardTicker>(board_tick_interval, std::move(tick));
            }};
}

std::shared_ptr<DownloadBoard> create_board(BoardOutput output) {
    return std::make_shared<BoardHandle>(std::move(output));
}

std::shared_ptr<DownloadBoard> DownloadBoard::create() {
    return create_board(standard_error_output());
}

}  // namespace tarnwick
