#include "download/progress_board.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "download/board_frame.hpp"
#include "download/board_output.hpp"
#include "download/line_render.hpp"
#include "download/redraw_limiter.hpp"
#include "support/report_output.hpp"

namespace tarnwick {

LineStyle file_line_style() { return {"[{elapsed_precise}] 📦 {bar:40} {msg}", "█▒░"}; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

enum class LineState { in_progress, complete, failed };

// A line's state, shared by the board (which draws it) and the line's handle (which
// changes it); guarded by its own lock.
struct LineData {
    std::mutex mutex;
    const LineStyle style;
    const Clock::time_point started;
    const std::uint64_t length = 1;
    std::uint64_t position = 0;
    LineState state = LineState::in_progress;
    std::string text;
    // The line as rendered at its last change; what every redraw shows.
    std::string rendered;

    LineData(LineStyle style_in, Clock::time_point started_in, std::string text_in)
        : style(std::move(style_in)), started(started_in), text(std::move(text_in)) {}

    void render(Clock::time_point now) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started);
        rendered = render_line(style, {elapsed, position, length, text});
    }
};

class Board {
  public:
    explicit Board(BoardOutput output)
        : output_(std::move(output)), limiter_(output_.now ? output_.now() : Clock::now()) {}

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

  private:
    std::mutex mutex_;
    const BoardOutput output_;
    RedrawLimiter limiter_;
    std::vector<std::shared_ptr<LineData>> lines_;
    // How many lines the last redraw left on screen, and the first of them changed since.
    std::size_t drawn_ = 0;
    std::size_t first_changed_ = none;
};

class BoardLine : public FileLine {
  public:
    BoardLine(std::shared_ptr<Board> board, std::shared_ptr<LineData> data, std::size_t index)
        : board_(std::move(board)), data_(std::move(data)), index_(index) {}

    void set_text(std::string text) override { change(std::move(text), LineState::in_progress); }
    void complete(std::string text) override { change(std::move(text), LineState::complete); }
    void fail(std::string text) override { change(std::move(text), LineState::failed); }

  private:
    void change(std::string text, LineState next) {
        {
            std::lock_guard lock(data_->mutex);
            // A line ends once: its first final state is the one that stays.
            if (data_->state != LineState::in_progress) return;
            data_->text = std::move(text);
            data_->state = next;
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
            [] { return terminal_size(StdStream::err); }, [] { return Clock::now(); }};
}

std::shared_ptr<DownloadBoard> create_board(BoardOutput output) {
    return std::make_shared<BoardHandle>(std::move(output));
}

std::shared_ptr<DownloadBoard> DownloadBoard::create() {
    return create_board(standard_error_output());
}

}  // namespace tarnwick
