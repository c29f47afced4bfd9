#include "support/environment.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Read as wide text: characters outside the ANSI code page arrive intact.
TEST(WindowsEnvironment, ValuesAreUnicode) {
    set_environment("TARNWICK_TEST_VALUE", "Zo\xC3\xAB \xF0\x9F\x93\xA6");
    EXPECT_EQ(environment("TARNWICK_TEST_VALUE"), "Zo\xC3\xAB \xF0\x9F\x93\xA6");
    set_environment("TARNWICK_TEST_VALUE", "");
    EXPECT_EQ(environment("TARNWICK_TEST_VALUE"), "");
    set_environment("TARNWICK_TEST_VALUE", std::string(5000, 'v'));
    EXPECT_EQ(environment("TARNWICK_TEST_VALUE"), std::string(5000, 'v'));
    set_environment("TARNWICK_TEST_VALUE", std::nullopt);
    EXPECT_EQ(environment("TARNWICK_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
