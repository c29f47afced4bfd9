/*
 * Walks one counter up to its limit twice, with a reset between, to show that only an unbroken row
 * of failures takes the host for down.
 */
#include "download/host_health.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(HostHealth, DownAfterSoManyFilesInARowThatNeverReachedIt) {
    HostHealth host;
    // Starting at 1 leaves the row one short of the limit.
    for (unsigned i = 1; i < HostHealth::files_to_give_up; ++i) host.unreachable();
    EXPECT_FALSE(host.down());
    // A file that reached the host starts the count again.
    host.reached();
    for (unsigned i = 1; i < HostHealth::files_to_give_up; ++i) host.unreachable();
    EXPECT_FALSE(host.down());
    host.unreachable();
    ASSERT_TRUE(host.down());
    EXPECT_EQ(*host.down(),
              "not tried: the update server could not be reached for the 3 files before it");
    host.reached();
    EXPECT_FALSE(host.down());
}

}  // namespace
}  // namespace tarnwick
