#include "download/update_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnwick {
namespace {

TEST(StallTimeout, APositiveWholeNumberOfSecondsOtherwiseSixty) {
    const std::pair<const char*, long long> cases[] = {
        {nullptr, 60},
        {"2", 2},
        {"600", 600},
        {"", 60},
        {"0", 60},
        {"-5", 60},
        {"1.5", 60},
        {" 2", 60},
        {"2 ", 60},
        {"+2", 60},
        {"2s", 60},
        {"abc", 60},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"-99999999999999999999999", 60},
    };
    for (const auto& [value, seconds] : cases) {
        EXPECT_EQ(stall_timeout(value).count(), seconds) << (value ? value : "(unset)");
    }
}

TEST(FailureText, LineAndAbnormalEnds) {
    EXPECT_EQ(failure_line("data/maps/harbour.pak", "Hash mismatch for data/maps/harbour.pak"),
              "data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)");
    EXPECT_EQ(internal_failure(std::make_exception_ptr(std::runtime_error("boom"))),
              "internal error: boom");
    EXPECT_EQ(internal_failure(std::make_exception_ptr(42)), "internal error");
}

}  // namespace
}  // namespace tarnwick
