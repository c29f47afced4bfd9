#include "download/update_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnwick {
namespace {

TEST(FailureText, LineAndAbnormalEnds) {
    EXPECT_EQ(failure_line("data/maps/harbour.pak", "Hash mismatch for data/maps/harbour.pak"),
              "data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)");
    EXPECT_EQ(internal_failure(std::make_exception_ptr(std::runtime_error("boom"))),
              "internal error: boom");
    EXPECT_EQ(internal_failure(std::make_exception_ptr(42)), "internal error");
}

}  // namespace
}  // namespace tarnwick
