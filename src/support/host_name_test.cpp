#include "support/host_name.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(CheckedHostName, DecodesEscapesAndRefusesWhatNoHostNameHolds) {
    // What libcurl itself accepts and refuses; the Windows client follows the same rule.
    const std::pair<const char*, const char*> accepted[] = {
        {"updates.tarnwick.example", "updates.tarnwick.example"},
        {"localhost", "localhost"},
        {"a~b", "a~b"},
        {"a_b", "a_b"},
        {"a%41b", "aAb"},
        {"a|b", "a|b"},
        {"h\xc3\xa9", "h\xc3\xa9"},
        {"a%25b", "a%b"},
        {"a%zzb", "a%zzb"},
        {"a%2", "a%2"},
    };
    for (const auto& [host, decoded] : accepted) {
        const auto checked = checked_host_name(host);
        ASSERT_TRUE(checked) << host;
        EXPECT_EQ(*checked, decoded);
    }
    for (const char* host :
         {"local host", "local%20host", "a!b", "a$b", "a'b",  "a(b", "a)b",   "a*b",   "a+b",
          "a,b",        "a;b",          "a=b", "a&b", "a\"b", "a<b", "a>b",   "a{b",   "a^b",
          "a`b",        "a\\b",         "a@b", "a#b", "a?b",  "a/b", "a%2Fb", "a%0Ab", "a\tb"}) {
        const auto checked = checked_host_name(host);
        ASSERT_FALSE(checked) << host;
        EXPECT_EQ(checked.error(), "bad hostname") << host;
    }
}

}  // namespace
}  // namespace tarnwick
