#include "support/pty_pipe.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PtyPipe, NamesOfMsysAndCygwinTerminals) {
    const struct {
        std::string_view name;
        bool pty;
    } cases[] = {
        {"\\msys-1888ae32e00d56aa-pty0-to-master", true},
        {"\\cygwin-e022582115c10879-pty3-from-master", true},
        {"\\msys-1888ae32e00d56aa-pty0-to-master-cyg", true},
        {"\\msys-1888ae32e00d56aa-lpc", false},         // an msys pipe, not a terminal
        {"\\Device\\NamedPipe\\my-pty-server", false},  // a terminal word, no msys
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_msys_pty_pipe_name(c.name), c.pty) << c.name;
}

}  // namespace
}  // namespace tarnwick
