// Placeholder until the progress board lands: draws nothing.
#include "download/progress_board.hpp"

namespace tarnwick {

LineStyle file_line_style() { return {"[{elapsed_precise}] 📦 {bar:40} {msg}", "█▒░"}; }

namespace {
struct SilentLine : FileLine {
    void set_text(std::string) override {}
    void complete(std::string) override {}
    void fail(std::string) override {}
};
struct SilentBoard : DownloadBoard {
    std::shared_ptr<FileLine> add_line(LineStyle, std::string) override {
        return std::make_shared<SilentLine>();
    }
};
}  // namespace

std::shared_ptr<DownloadBoard> DownloadBoard::create() { return std::make_shared<SilentBoard>(); }

}  // namespace tarnwick
