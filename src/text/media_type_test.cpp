/*
 * Checks parse_media_type from three sides: one input that combines folding, escapes, whitespace
 * and a repeated name, a table of malformed parameters, and a list of types that must be refused.
 */
#include "text/media_type.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

TEST(ParseMediaType, ReadsTypeSubtypeAndParameters) {
    const auto parsed = parse_media_type(" Text/HTML ; Charset=\"Sh\\\"ift\" ;q=1;charset=x; a=b ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, "text");
    EXPECT_EQ(parsed->subtype, "html");
    // Names fold to lower case, values keep theirs; the first of two equal names wins.
    EXPECT_EQ(parsed->parameters, (Parameters{{"charset", "Sh\"ift"}, {"q", "1"}, {"a", "b"}}));
}

TEST(ParseMediaType, SkipsMalformedParameters) {
    // The rows ending in y=2 show that parsing resumes at the right ";" after a dropped or oddly
    // written parameter.
    struct Case {
        const char* text;
        Parameters parameters;
    } cases[] = {
        {"a/b;", {}},
        {"a/b; x", {}},
        {"a/b; x=", {}},
        {"a/b; x=  ;y=2", {{"y", "2"}}},
        {"a/b; =1; y=2", {{"y", "2"}}},
        {"a/b; x y=1; y=2", {{"y", "2"}}},
        {"a/b; x=\"1\" tail; y=2", {{"x", "1"}, {"y", "2"}}},
        {"a/b; x=\"1;2\"; y=2", {{"x", "1;2"}, {"y", "2"}}},
        {"a/b; x=\"\"", {{"x", ""}}},
        {"a/b; x=\"ends\\", {{"x", "ends\\"}}},
        {"a/b; x=1 2", {{"x", "1 2"}}},
        {"a/b; x=1\x7F", {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_media_type(c.text);
        // A bad parameter must not cost the type itself, so every row has to parse before its
        // parameters are compared.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->parameters, c.parameters) << c.text;
    }
}

TEST(ParseMediaType, RefusesAMissingOrMalformedTypeOrSubtype) {
    // A space is no token character, so it is refused inside or before a subtype; in "text/html/"
    // the second slash falls into the subtype and spoils it.
    for (const char* text : {"", "   ", "text", "text/", "/html", "text /html", "text/ html",
                             "te(x)t/html", "text/ht ml; a=b", "text/html/", "\"text\"/html"}) {
        EXPECT_FALSE(parse_media_type(text)) << text;
    }
    EXPECT_TRUE(parse_media_type("text/html "));
    // The asterisk is a token character, so wildcards parse like other types.
    EXPECT_TRUE(parse_media_type("*/*"));
}

}  // namespace
}  // namespace tarnwick
