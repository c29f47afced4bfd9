// The folder lock on the real file system of the platform the tests run on.
#include "support/folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class FolderLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("tarnwick-lock-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string folder() const {
        const std::u8string text = folder_.u8string();
        return std::string{text.begin(), text.end()};
    }
    fs::path lock_file() const { return folder_ / folder_lock_name; }

    fs::path folder_;
};

TEST_F(FolderLockTest, OneHolderAtATimeUntilItLetsGo) {
    std::optional<FolderLock> first;
    {
        auto taken = FolderLock::take(folder());
        ASSERT_TRUE(taken.has_value()) << taken.error().text;
        first.emplace(std::move(*taken));
    }
    EXPECT_TRUE(fs::is_regular_file(lock_file()));

    auto second = FolderLock::take(folder());
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().held);
    EXPECT_EQ(second.error().text, "");

    // A moved lock is still the one lock.
    FolderLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(FolderLock::take(folder()).has_value());

    { FolderLock gone = std::move(moved); }
    auto again = FolderLock::take(folder());
    ASSERT_TRUE(again.has_value()) << again.error().text;
    // The file stays for the next run; it was not emptied or replaced.
    EXPECT_TRUE(fs::is_regular_file(lock_file()));
}

TEST_F(FolderLockTest, AFolderThatCannotHoldTheFileIsNoHolder) {
    auto missing = FolderLock::take(folder() + "/missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().held);
    EXPECT_NE(missing.error().text.find(" (os error "), std::string::npos) << missing.error().text;

    // A folder standing at the lock file's name is refused, not locked.
    fs::create_directories(lock_file());
    auto folder_in_place = FolderLock::take(folder());
    ASSERT_FALSE(folder_in_place.has_value());
    EXPECT_FALSE(folder_in_place.error().held);
    EXPECT_NE(folder_in_place.error().text.find(" (os error "), std::string::npos);
}

#ifndef _WIN32
TEST_F(FolderLockTest, ALinkPlantedAtTheNameIsNotFollowed) {
    const fs::path target = folder_ / "elsewhere";
    for (const bool target_exists : {false, true}) {
        SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
        if (target_exists) std::ofstream{target} << "keep";
        fs::create_symlink(target, lock_file());
        auto taken = FolderLock::take(folder());
        ASSERT_FALSE(taken.has_value());
        EXPECT_FALSE(taken.error().held);
        EXPECT_TRUE(taken.error().text.ends_with("(os error 40)")) << taken.error().text;
        EXPECT_EQ(fs::exists(target), target_exists) << "nothing was made through the link";
        fs::remove(lock_file());
    }
}

// Whether another process could take the lock on the file now (raw calls only: the child of
// a threaded test program must not allocate).
bool other_process_gets_lock(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FolderLockTest, AnotherProcessIsRefusedWhileTheLockIsHeld) {
    const std::string path = folder() + "/" + folder_lock_name;
    {
        auto taken = FolderLock::take(folder());
        ASSERT_TRUE(taken.has_value()) << taken.error().text;
        EXPECT_FALSE(other_process_gets_lock(path));
    }
    EXPECT_TRUE(other_process_gets_lock(path));
}
#endif

}  // namespace
}  // namespace tarnwick
