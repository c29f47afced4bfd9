/*
 * Compares the similarity with exact fractions worked out by hand, including empty texts and texts
 * too short for neighbours to match.
 */
#include "cli/jaro.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// MARTHA and MARHTA match in all 6 letters with T and H swapped, which is one transposition: (6/6
// + 6/6 + 5/6) / 3 = 17/18.
TEST(Jaro, Similarity) {
    struct Case {
        std::u32string a;
        std::u32string b;
        double similarity;
    } cases[] = {
        {U"", U"", 1.0},
        {U"a", U"", 0.0},
        {U"", U"a", 0.0},
        {U"start", U"start", 1.0},
        {U"abc", U"xyz", 0.0},
        {U"a", U"a", 1.0},
        {U"a", U"b", 0.0},
        {U"MARTHA", U"MARHTA", 17.0 / 18.0},
        {U"DWAYNE", U"DUANE", 37.0 / 45.0},
        {U"DIXON", U"DICKSONX", 23.0 / 30.0},
        {U"strat", U"start", 14.0 / 15.0},
        {U"bar", U"baz", 7.0 / 9.0},
        {U"stop", U"start", 19.0 / 30.0},
        // The window of two-letter texts is zero: neighbours do not match.
        {U"ab", U"ba", 0.0},
        {U"abca", U"aaaa", 2.0 / 3.0},
        {U"\u00e9t\u00e9", U"\u00e9t\u00e9", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(jaro_similarity(c.a, c.b), c.similarity, 1e-12);
        // The score must not depend on which text comes first.
        EXPECT_NEAR(jaro_similarity(c.b, c.a), c.similarity, 1e-12);
    }
}

}  // namespace
}  // namespace tarnwick
