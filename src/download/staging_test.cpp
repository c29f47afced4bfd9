/*
 * Checks the rules that decide whether part of a downloaded file can be kept and continued: how
 * its entries are named, how a Content-Range is read, when a range is asked for, how the host's
 * answer is judged and which validators are kept. Each test passes plain values and compares
 * results, so no test depends on another. The names and the judgement matter most to the download
 * itself, which looks up kept bytes by name and picks the body's receiver from the answer.
 */
#include "download/staging.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Digests that differ, so that with an unchanged path only the digest can account for a different
// name.
constexpr const char* digest_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* digest_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

TEST(StagingName, OneNamePerPathAndDigest) {
    const std::string name = staging_name("data/maps/harbour.pak", digest_a);
    EXPECT_TRUE(name.starts_with(".tarnwick-")) << name;
    EXPECT_TRUE(name.ends_with(".part")) << name;
    // 10 characters of prefix, 32 hex digits and 5 for ".part" make 47, however long the path is.
    EXPECT_EQ(name.size(), std::string{".tarnwick-"}.size() + 32 + 5);
    // The name must come out the same in a later run, or the bytes kept under it would not be
    // found again.
    EXPECT_EQ(name, staging_name("data/maps/harbour.pak", digest_a));
    // Another version of the file, or another file of the same version, is another name.
    EXPECT_NE(name, staging_name("data/maps/harbour.pak", digest_b));
    EXPECT_NE(name, staging_name("data/maps/harbour.pa", digest_a));
    // The separator keeps "ab" + "c" apart from "a" + "bc".
    EXPECT_NE(staging_name("ab", "c"), staging_name("a", "bc"));

    const std::string validator = validator_name(name);
    // Dropping the five characters of ".part" leaves the stem, so a validator can be matched to
    // its staged file by name alone.
    EXPECT_EQ(validator, name.substr(0, name.size() - 5) + ".validator");
    for (const auto& entry : {name, validator}) {
        EXPECT_TRUE(is_staging_entry(entry)) << entry;
    }
    // An assembly is swept like the others but belongs to no staged file: never kept.
    const std::string assembly = patch_name(name);
    EXPECT_EQ(assembly, name.substr(0, name.size() - 5) + ".patch");
    EXPECT_TRUE(is_staging_entry(assembly));
    // Each entry breaks one part of the pattern or more: no digits, no prefix, too few digits,
    // uppercase digits, text after the ending, text before the prefix.
    for (const char* other : {".tarnwick-", "harbour.pak", ".tarnwick-xyz.part",
                              ".tarnwick-0123456789abcdef0123456789ABCDEF.part",
                              ".tarnwick-0123456789abcdef0123456789abcdef.part.old",
                              "x.tarnwick-0123456789abcdef0123456789abcdef.part"}) {
        EXPECT_FALSE(is_staging_entry(other)) << other;
    }
}

TEST(StagingName, BesideItsTarget) {
    // The folder part is kept exactly as written, with its leading dot and its own kind of
    // separator.
    EXPECT_EQ(sibling_path("./data/maps/harbour.pak", ".t.part"), "./data/maps/.t.part");
    EXPECT_EQ(sibling_path(".\\data\\harbour.pak", ".t.part"), ".\\data\\.t.part");
    EXPECT_EQ(sibling_path("./Tarnwick.exe", ".t.part"), "./.t.part");
}

TEST(ContentRange, ParsedOnlyWhenWhole) {
    const auto whole = parse_content_range("bytes 100-199/1000");
    ASSERT_TRUE(whole);
    // Both ends are inclusive: 100-199 is 100 bytes.
    EXPECT_EQ(whole->first, 100u);
    EXPECT_EQ(whole->last, 199u);
    EXPECT_EQ(whole->total, 1000u);
    // Blanks around the value are accepted, and an asterisk as the total leaves the total empty
    // without failing the parse.
    const auto unknown = parse_content_range(" bytes 0-0/* ");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->total);
    // Among these, 5-4 ends before it begins, 0-9/9 puts ten bytes in a file of nine, and the long
    // number does not fit 64 bits.
    for (const char* bad :
         {"", "bytes", "bytes */1000", "items 0-1/2", "bytes 5-4/10", "bytes 0-9/9", "bytes -1-2/3",
          "bytes 0-1/", "bytes 0-1", "bytes 0-99999999999999999999999/1", "bytes  0-1/2x"}) {
        EXPECT_FALSE(parse_content_range(bad)) << bad;
    }
}

TEST(Resume, AskedForOnlyWithAValidatorAndLessThanTheListedSize) {
    const std::optional<std::string> etag = "\"v1\"";
    EXPECT_TRUE(may_resume(10, etag, 100));
    EXPECT_TRUE(may_resume(10, etag, std::nullopt));
    EXPECT_FALSE(may_resume(0, etag, 100));
    EXPECT_FALSE(may_resume(10, std::nullopt, 100));
    // An empty validator counts as none.
    EXPECT_FALSE(may_resume(10, std::string{}, 100));
    // With 100 of 100 bytes kept there is nothing left to ask for, and 200 cannot belong to a file
    // of 100.
    EXPECT_FALSE(may_resume(100, etag, 100));
    EXPECT_FALSE(may_resume(200, etag, 100));
}

TEST(Resume, AnswersJudgedAgainstTheKeptBytes) {
    using enum RangeAnswer;
    // The first four fields are the arguments of judge_range_answer in order; a resumed_from of 0
    // means that no kept bytes are being continued.
    struct Case {
        long status;
        std::optional<std::string> content_range;
        std::uint64_t resumed_from;
        std::optional<std::uint64_t> listed;
        RangeAnswer expected;
    };
    // The same status can mean different things: 416 starts over when 40 bytes were kept, but is
    // an error page when none were.
    const Case cases[] = {
        {206, "bytes 40-99/100", 40, 100, continues},
        {206, "bytes 40-99/*", 40, 100, continues},
        {206, "bytes 40-99/100", 40, std::nullopt, continues},
        {206, "bytes 0-99/100", 40, 100, start_over},   // other bytes
        {206, "bytes 40-99/200", 40, 100, start_over},  // another file's total
        {206, std::nullopt, 40, 100, start_over},       // no Content-Range
        {206, "bytes 40-", 40, 100, start_over},        // not one
        {416, std::nullopt, 40, 100, start_over},
        {200, std::nullopt, 40, 100, whole},  // the host ignored the range
        {200, std::nullopt, 0, 100, whole},
        {206, "bytes 0-99/100", 0, 100, whole},
        {404, std::nullopt, 40, 100, error_page},
        {416, std::nullopt, 0, 100, error_page},
        {503, std::nullopt, 0, std::nullopt, error_page},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_range_answer(c.status, c.content_range, c.resumed_from, c.listed),
                  c.expected)
            << c.status << " " << c.content_range.value_or("-") << " from " << c.resumed_from;
    }
}

TEST(UsableValidator, OnlyTextThatCanBeSentBackIsKept) {
    // The length limit is inclusive, and bytes above 0x7F pass while control characters, tab and
    // 0x7F do not.
    const std::pair<std::string, bool> cases[] = {
        {"\"5f3a-12ab\"", true},
        {"W/\"5f3a\"", true},
        {"Thu, 17 Dec 2026 13:06:44 GMT", true},
        {"\"caf\xC3\xA9\"", true},
        {std::string(longest_validator, 'x'), true},
        {std::string(longest_validator + 1, 'x'), false},
        {"", false},
        {"\"a\tb\"", false},
        {"\"a\nb\"", false},
        {"\"a\rb\"", false},
        {std::string{"\"a\0b\"", 5}, false},
        {"\"a\x7F\"", false},
    };
    for (const auto& [validator, usable] : cases) {
        EXPECT_EQ(usable_validator(validator), usable) << validator;
    }
}

}  // namespace
}  // namespace tarnwick
