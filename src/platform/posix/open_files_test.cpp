/*
 * Runs the raise and the restore against the real limits of the test process.
 */
#include "support/open_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tarnwick {
namespace {

TEST(OpenFiles, SoftLimitIsRaisedToTheHardOneAndPutBackForAStartedProgram) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // With a hard limit of 64 there would be nothing to raise, and an unlimited one would make
    // open_file_limit return no value.
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max <= 64)
        GTEST_SKIP() << "no finite hard limit above 64 to raise to";
    rlimit lowered = before;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    raise_open_file_limit();
    EXPECT_EQ(open_file_limit(), before.rlim_max);
    restore_open_file_limit();
    EXPECT_EQ(open_file_limit(), 64u);
    restore_open_file_limit();  // once only: nothing is left to put back
    EXPECT_EQ(open_file_limit(), 64u);

    // The limit belongs to the whole process, so later tests would otherwise run with 64.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace tarnwick
