#include "support/report_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// What reached each stream, write by write, in the order of the writes.
struct Writes {
    std::vector<std::string> calls;  // "out:" or "err:" followed by the bytes of one write
};
Writes* recorded = nullptr;
void record_out(std::string_view text) { recorded->calls.push_back("out:" + std::string{text}); }
void record_err(std::string_view text) { recorded->calls.push_back("err:" + std::string{text}); }

class ReportOutputTest : public ::testing::Test {
  protected:
    void SetUp() override { recorded = &writes; }
    void TearDown() override { recorded = nullptr; }
    Writes writes;
};

TEST_F(ReportOutputTest, OnATerminalEveryTextIsOneWriteAtOnce) {
    ReportOutput output{record_out, record_err, false};
    output.out({"♻️ Out-of-date: ", "a.pak", "\n"});
    output.out({"[2/5] next\n"});
    output.err("board\n");
    EXPECT_EQ(writes.calls,
              (std::vector<std::string>{"out:♻️ Out-of-date: a.pak\n", "out:[2/5] next\n",
                                        "err:board\n"}));
}

TEST_F(ReportOutputTest, IntoAFileTextsAreGatheredInBlocksAndNeverSplit) {
    ReportOutput output{record_out, record_err, true, 16};
    output.out({"0123", "456\n"});  // 8 bytes
    output.out({"abcdef\n"});       // 15 in all: still gathered
    EXPECT_TRUE(writes.calls.empty());
    output.out({"xy\n"});  // would pass 16: the block goes first, whole texts only
    output.out({"a text longer than a block\n"});
    output.out({"z\n"});
    output.flush();
    output.flush();  // nothing gathered: nothing written
    EXPECT_EQ(writes.calls,
              (std::vector<std::string>{"out:0123456\nabcdef\n", "out:xy\n",
                                        "out:a text longer than a block\n", "out:z\n"}));
}

TEST_F(ReportOutputTest, StandardErrorNeverOvertakesWhatWasGathered) {
    {
        ReportOutput output{record_out, record_err, true};
        output.out({"line 1\n"});
        output.out({"line 2\n"});
        output.err("Error: failed\n");
        output.err("more\n");
        output.out({"last\n"});
    }  // the last text is written when the output ends
    EXPECT_EQ(writes.calls, (std::vector<std::string>{"out:line 1\nline 2\n", "err:Error: failed\n",
                                                      "err:more\n", "out:last\n"}));
}

}  // namespace
}  // namespace tarnwick
