#include "manifest/published_time.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PublishedTime, WrittenAndRead) {
    struct Case {
        std::int64_t seconds;
        std::string text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797512804, "2026-12-17T13:06:44Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(published_text(c.seconds), c.text);
        EXPECT_EQ(parse_published(c.text), (PublishedTime{c.seconds, 0})) << c.text;
    }
    EXPECT_EQ(parse_published("2026-12-17t13:06:44.5z"), (PublishedTime{1797512804, 500000000}));
    EXPECT_EQ(parse_published("2016-12-31T23:59:60Z"), (PublishedTime{1483228799, 999999999}));
    EXPECT_LT(parse_published("2026-12-17T13:06:44Z"), parse_published("2026-12-17T13:06:44.001Z"));
}

TEST(PublishedTime, RefusesOtherForms) {
    for (const char* text :
         {"", "2026-12-17", "2026-12-17T13:06:44", "2026-12-17T13:06:44+00:00",
          "2026-12-17 13:06:44Z", "2026-13-17T13:06:44Z", "2026-02-29T00:00:00Z",
          "1900-02-29T00:00:00Z", "2026-12-17T24:00:00Z", "2026-12-17T13:06:44.Z",
          "2026-12-17T13:06:44.1234567890Z", "2026-12-17T13:06:44Zx", "+026-12-17T13:06:44Z",
          "２026-12-17T13:06:44Z"}) {
        EXPECT_EQ(parse_published(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tarnwick
