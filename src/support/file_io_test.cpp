/*
 * Reads ranges of a patterned temporary file through one FileReader, compares each with the same
 * slice in memory, then checks that a removed file and a folder do not open.
 */
#include "support/file_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(FileReader, ReadsAnyRangeAndStopsAtTheEnd) {
    const fs::path path =
        fs::temp_directory_path() / ("tarnwick-reader-" + std::to_string(std::random_device{}()));
    // Over several read chunks, so that ranges cross from one chunk into the next.
    std::string bytes((1 << 21) + 123, '\0');
    // Bytes 1 MiB apart differ (i * 7 repeats there, i / 251 moves on by 81 or 82 modulo 256), so
    // a chunk from the wrong place shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream{path, std::ios::binary} << bytes;
    {
        const auto file = FileReader::open(path.string());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), bytes.size());
        const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
        // From size - 4 the longest length wraps a 64-bit sum round to size - 5, before the
        // offset; a read at or past the end succeeds with nothing.
        struct Case {
            std::uint64_t offset;
            std::uint64_t length;
        } cases[] = {{0, all},
                     {5, 10},
                     {(1 << 20) - 3, (1 << 20) + 9},
                     {bytes.size() - 4, all},
                     {bytes.size(), 10},
                     {bytes.size() + 99, 10},
                     {17, 0}};
        for (const auto& [offset, length] : cases) {
            std::string read;
            EXPECT_TRUE(
                file->read(offset, length, [&](std::string_view chunk) { read.append(chunk); }));
            // substr throws past the end, so such offsets are answered first.
            const std::string expected =
                offset >= bytes.size()
                    ? ""
                    : bytes.substr(offset, std::min<std::uint64_t>(length, bytes.size() - offset));
            EXPECT_EQ(read, expected) << offset << " + " << length;
        }
    }
    fs::remove(path);
    EXPECT_FALSE(FileReader::open(path.string()));
    EXPECT_FALSE(FileReader::open(fs::temp_directory_path().string()));
}

}  // namespace
}  // namespace tarnwick
