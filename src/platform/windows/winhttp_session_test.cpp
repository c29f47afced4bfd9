#include "platform/windows/winhttp_session.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ParseLength, TakesPlainDecimalNumbersOnly) {
    struct Case {
        const wchar_t* text;
        std::optional<std::uint64_t> length;
    };
    const Case cases[] = {
        {L"0", 0},
        {L" 1073741824\t", std::uint64_t{1} << 30},
        {L"9999999999999999999", 9999999999999999999ull},
        // Too large for the count, signed, or not a number: no length at all.
        {L"99999999999999999999", std::nullopt},
        {L"-1", std::nullopt},
        {L"12a", std::nullopt},
        {L"1, 2", std::nullopt},
        {L"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_length(c.text), c.length);
    }
}

}  // namespace
}  // namespace tarnwick
