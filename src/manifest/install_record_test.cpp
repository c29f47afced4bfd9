/*
 * Checks that a record survives being written and read, that damaged text is refused whole, and
 * that the digest, stamp and folder comparisons notice each kind of change listed here. Most tests
 * start from sample(), a valid record, and alter one thing at a time, so a failure points at a
 * single rule. Only the last test touches the disk, in a temporary folder of its own.
 */
#include "manifest/install_record.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/sha256.hpp"

namespace tarnwick {
namespace {

const std::string digest_a = sha256_hex("a");
const std::string digest_b = sha256_hex("b");

InstallRecord sample() {
    InstallRecord record;
    record.folder = {2049, 1234567};
    record.release = sha256_hex("release");
    record.complete = true;
    // The values stretch the format: a space in a path, a time below zero, a size above 32 bits
    // and a device number too large for a signed 64-bit integer. The paths are in byte order,
    // where "T" comes before "d", as find() and the parser need.
    record.files = {{"Tarnwick.exe", digest_a, {10, -5, 1'700'000'000'123'456'789, 2049, 7}},
                    {"data/maps/harbour town.pak", digest_b,
                     {std::uint64_t{1} << 40, 1, 2, std::uint64_t{1} << 63, 8}}};
    return record;
}

TEST(InstallRecord, ReadsBackWhatItWrites) {
    const InstallRecord record = sample();
    const std::string text = format_install_record(record);
    EXPECT_TRUE(text.starts_with("tarnwick installed files 1\nfolder 2049 1234567\n"));
    EXPECT_EQ(parse_install_record(text), record);

    // Covers the other value of `complete` together with a record that ends right after its
    // header.
    InstallRecord incomplete = record;
    incomplete.complete = false;
    incomplete.files.clear();
    EXPECT_EQ(parse_install_record(format_install_record(incomplete)), incomplete);
}

TEST(InstallRecord, LeavesOutPathsItCannotHold) {
    InstallRecord record = sample();
    // Placed at index 1 the new path keeps the list sorted ("data/line" comes before "data/maps"),
    // so the line break is the sole reason to drop it, and its neighbours must come through
    // untouched.
    record.files.insert(record.files.begin() + 1, RecordedFile{"data/line\nbreak", digest_a, {}});
    EXPECT_EQ(parse_install_record(format_install_record(record)), sample());
}

TEST(InstallRecord, AnythingMalformedVouchesForNothing) {
    const std::string good = format_install_record(sample());
    // The 13 is the length of "complete yes" with its line feed, so `head` is exactly the four
    // header lines.
    const std::string head = good.substr(0, good.find("complete yes\n") + 13);
    // Starts with a space because each case puts a digest, or something that is none, directly
    // before it.
    const std::string line = " 1 2 3 4 5 data/x.pak\n";
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),  // the last line cut
        "tarnwick installed files 2" + good.substr(good.find('\n')),
        good.substr(0, good.find("folder")) + "folder 1\n" + good.substr(good.find("release")),
        good.substr(0, good.find("folder")) + "folder 1 x\n" + good.substr(good.find("release")),
        head.substr(0, head.find("complete")) + "complete maybe\n",
        head.substr(0, head.find("release")) + "release not-hex\ncomplete yes\n",
        head + digest_a + line + digest_a + line,            // a path twice
        head + digest_b + " 1 2 3 4 5 b\n" + digest_a + " 1 2 3 4 5 a\n",  // out of order
        head + digest_a + " 1 2 3 4 data/x.pak\n",          // a field missing
        head + digest_a + " 1 2 3 4 5 \n",                  // no path
        head + "xyz" + line,                                // no digest
        head + digest_a + " -1 2 3 4 5 data/x.pak\n",       // a negative size
        head + digest_a + " 1 2 3 4 99999999999999999999 data/x.pak\n",
        head + digest_a + " 1 2 3 4 5 data/x.pak\r\n",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_install_record(text)) << text;
    // The counterpart to the refusals: the same head and line, undamaged and used once, are
    // accepted, so the cases above fail for their damage and not for their building blocks.
    EXPECT_TRUE(parse_install_record(head + digest_a + line));
}

TEST(InstallRecord, VouchesOnlyForTheSameDigestStampAndSize) {
    const RecordedFile recorded{"a.pak", digest_a, {4, 100, 200, 1, 2}};
    const FileStamp same = recorded.stamp;
    // The first two rows must be vouched for, without and with a listed size. Each later row
    // differs from the second in a single value.
    struct Case {
        std::string hash;
        std::optional<std::uint64_t> listed;
        FileStamp now;
        bool vouched;
    } cases[] = {
        {digest_a, std::nullopt, same, true},
        {digest_a, 4, same, true},
        {digest_b, 4, same, false},                 // the release changed the file
        {digest_a, 5, same, false},                 // the listed size is not the file's
        {digest_a, 4, {4, 100, 201, 1, 2}, false},  // changed, its time put back
        {digest_a, 4, {4, 101, 200, 1, 2}, false},
        {digest_a, 4, {5, 100, 200, 1, 2}, false},
        {digest_a, 4, {4, 100, 200, 1, 3}, false},  // another file put in its place
        {digest_a, 4, {4, 100, 200, 9, 2}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vouches_for(recorded, c.hash, c.listed, c.now), c.vouched)
            << c.hash << " " << c.now.changed;
    }
}

TEST(InstallRecord, FindsFilesByPath) {
    const InstallRecord record = sample();
    ASSERT_NE(record.find("Tarnwick.exe"), nullptr);
    EXPECT_EQ(record.find("data/maps/harbour town.pak")->hash, digest_b);
    // The two misses take different ways through find(): "data/maps" lands on the longer path that
    // begins with it and fails the equality test, while "tarnwick.exe" sorts after both files and
    // reaches the end.
    EXPECT_EQ(record.find("data/maps"), nullptr);
    EXPECT_EQ(record.find("tarnwick.exe"), nullptr);
}

TEST(InstallRecord, ReleasesDifferWhenAPathOrDigestDoes) {
    auto digest_of = [](std::initializer_list<std::pair<const char*, const char*>> files) {
        ManifestBuilder builder;
        for (const auto& [path, hash] : files) builder.add(path, hash);
        return release_digest(std::move(builder).finish());
    };
    const std::string base = digest_of({{"a", "11"}, {"b", "22"}});
    // Adding the same files in another order must name the same release.
    EXPECT_EQ(base, digest_of({{"b", "22"}, {"a", "11"}}));
    EXPECT_NE(base, digest_of({{"a", "11"}, {"b", "23"}}));
    EXPECT_NE(base, digest_of({{"a", "11"}, {"c", "22"}}));
    // The first digest runs on into what looks like the next path, and the result must still
    // differ.
    EXPECT_NE(base, digest_of({{"a", "11\nb"}, {"", "22"}}));
}

TEST(InstallRecord, OnlyTheFolderItWasWrittenInReadsIt) {
    // The process id keeps test runs going on at the same time out of each other's folders; the
    // removal clears what an earlier process with the same id may have left.
    const auto base = std::filesystem::temp_directory_path() /
                      ("tarnwick-record-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "game");
    std::filesystem::create_directories(base / "copy");
    const std::string game = (base / "game").string();
    const std::string copy = (base / "copy").string();

    EXPECT_FALSE(read_install_record(game));
    InstallRecord record = sample();
    // sample() holds a made-up identity, which the reader would refuse for this folder.
    record.folder = *file_identity(game);
    ASSERT_TRUE(write_install_record(game, record));
    EXPECT_EQ(read_install_record(game), record);

    // The same record beside a copy of the game speaks of other files.
    std::filesystem::copy_file(base / "game" / install_record_name,
                               base / "copy" / install_record_name);
    EXPECT_FALSE(read_install_record(copy));
    // A damaged record vouches for nothing.
    std::ofstream{base / "game" / install_record_name, std::ios::app} << "garbage";
    // The temporary stream closed at the end of its statement, so the added bytes are in the file
    // by now. They form a last line without a line feed, which the parser refuses.
    EXPECT_FALSE(read_install_record(game));
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tarnwick
