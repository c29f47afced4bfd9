/*
 * Checks by plain string comparison the name a moved-aside program file gets, the test that
 * recognises such a name, and the line that reports the replaced program.
 */
#include "download/self_update.hpp"

#include <gtest/gtest.h>

#include "download/staging.hpp"

namespace tarnwick {
namespace {

TEST(SelfUpdate, TheOldProgramsNameIsOursAlone) {
    EXPECT_EQ(old_program_name(0), ".tarnwick-old-0000000000000000.exe");
    // The digits are zero-padded to sixteen with the highest first, so every number gives a name
    // of one length.
    EXPECT_EQ(old_program_name(0x0123456789abcdefu), ".tarnwick-old-0123456789abcdef.exe");
    EXPECT_EQ(old_program_name(~std::uint64_t{0}), ".tarnwick-old-ffffffffffffffff.exe");
    for (const std::uint64_t random : {std::uint64_t{0}, std::uint64_t{42}, ~std::uint64_t{0}}) {
        EXPECT_TRUE(is_old_program_name(old_program_name(random))) << random;
        // Never taken for a staging file, whose sweep keeps what it knows.
        EXPECT_FALSE(is_staging_entry(old_program_name(random))) << random;
    }
    // Near misses of the form: no digits, a cut extension, capital digits, seventeen digits, a 'g'
    // among them, a character in front.
    for (const char* other :
         {"tarnwick-updater.exe", ".tarnwick-old-.exe", ".tarnwick-old-0123456789abcdef.ex",
          ".tarnwick-old-0123456789ABCDEF.exe", ".tarnwick-old-0123456789abcdef0.exe",
          ".tarnwick-old-0123456789abcdeg.exe", "x.tarnwick-old-0123456789abcdef.exe",
          ".tarnwick-lock"}) {
        EXPECT_FALSE(is_old_program_name(other)) << other;
    }
}

TEST(SelfUpdate, TheLineSaysWhenTheNewVersionRuns) {
    EXPECT_EQ(replaced_program_line("tarnwick-updater.exe"),
              "tarnwick-updater.exe (updated; the new version runs next time)");
}

}  // namespace
}  // namespace tarnwick
