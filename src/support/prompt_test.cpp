#include "support/prompt.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(FirstAnswer, OnlyYesNoAndEnterCount) {
    struct Case {
        std::string_view keys;
        std::optional<Answer> answer;
    };
    const Case cases[] = {
        {"y", Answer::yes},
        {"Y", Answer::yes},
        {"n", Answer::no},
        {"N", Answer::no},
        {"\r", Answer::no},
        {"\n", Answer::no},
        {"q", std::nullopt},
        {"\x1b", std::nullopt},
        {" \t\x04\x7f", std::nullopt},
        // Arrow keys, function keys and other sequences are made of ignored bytes.
        {"\x1b[A\x1b[B\x1bOC\x1b[1;5D\x1b[15~\x1bOP\x1b[Z", std::nullopt},
        // Non-ASCII letters are not "y".
        {"\xC3\xBD\xC3\xBF", std::nullopt},
        {"x\x1bY", Answer::yes},
        {"q\x1b[Dn", Answer::no},
        {"yn", Answer::yes},
        {"\ry", Answer::no},
    };
    for (const auto& c : cases) EXPECT_EQ(first_answer(c.keys), c.answer) << c.keys;
}

}  // namespace
}  // namespace tarnwick
