/*
 * Runs whole downloads against a scripted host and checks what ends up on the disk and which
 * requests were sent. A test lists the answers the host gives in turn, lets download() run
 * update_file on the runtime's workers and wait for it, then looks at the target, the staging file
 * with its validator, and the requests the client recorded. Where a test needs bytes from an
 * earlier run, keep() writes them first. The wording of failures is checked on its own, without a
 * host.
 */
#include "download/update_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "download/staging.hpp"
#include "support/sha256.hpp"
#include "tests/support/scripted_http_client.hpp"

namespace tarnwick {
namespace {

TEST(FailureText, LineAndAbnormalEnds) {
    EXPECT_EQ(failure_line("data/maps/harbour.pak", "Hash mismatch for data/maps/harbour.pak"),
              "data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)");
    EXPECT_EQ(internal_failure(std::make_exception_ptr(std::runtime_error("boom"))),
              "internal error: boom");
    // An int is no std::exception and has no message to add, so the text ends without a colon.
    EXPECT_EQ(internal_failure(std::make_exception_ptr(42)), "internal error");
}

namespace fs = std::filesystem;

// Discards what the line would show: the tests take the outcome from update_file's return value.
struct QuietLine : FileLine {
    void set_text(std::string) override {}
    void complete(std::string) override {}
    void fail(std::string) override {}
};

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every run. Seed 7 makes
// the file, seed 8 a body of the same length with another digest.
std::string bytes_of(std::size_t n, unsigned seed) {
    std::mt19937 random{seed};
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The default validator equals the one keep() writes, so an answer speaks of the same version as
// the kept bytes unless a test says otherwise.
ResponseHead head_of(long status, std::optional<std::uint64_t> length,
                     std::optional<std::string> range = {}, std::string validator = "\"v1\"") {
    ResponseHead head;
    head.status = status;
    head.content_length = length;
    head.content_range = std::move(range);
    head.validator = std::move(validator);
    return head;
}

// One file's download against a scripted host, in a folder of its own: what the host sends
// and what the file ends as, for every way a response can continue, contradict or replace
// what an earlier attempt kept. The threshold is 1 KiB, so every file here is staged.
class FileDownload : public testing::Test {
  protected:
    static constexpr std::uint64_t threshold = 1024;
    // Members are initialised in the order they are declared: hash needs content, and target and
    // staging need root, so this order must stay.
    const std::string content = bytes_of(10000, 7);
    const std::string hash = sha256_hex(content);
    const fs::path root =
        fs::temp_directory_path() / ("tarnwick-file-" + std::to_string(std::random_device{}()));
    const fs::path target = root / "data.pak";
    // Built from the file's name and its digest, so that keep() writes where update_file looks for
    // kept bytes.
    const std::string staging = (root / staging_name("data.pak", hash)).string();

    void SetUp() override { fs::create_directories(root); }
    void TearDown() override { fs::remove_all(root); }

    // What an earlier attempt left: the first `kept` bytes and the validator.
    void keep(std::size_t kept, std::string validator = "\"v1\"") {
        // Both streams are temporaries, closed at the end of their statements, so the files are
        // complete before a download starts.
        std::ofstream{staging, std::ios::binary} << content.substr(0, kept);
        std::ofstream{validator_name(staging), std::ios::binary} << validator;
    }

    // The file's failure, or nothing when it was put in place.
    std::optional<std::string> download(ScriptedHttpClient& client,
                                        std::optional<std::uint64_t> listed, unsigned retries = 0) {
        FileJob job;
        job.url = "https://host/data.pak";
        job.local_path = target.string();
        job.expected_hash = hash;
        job.size = listed;
        job.path = "data.pak";
        job.line = std::make_shared<QuietLine>();
        DownloadSettings settings;
        settings.staging_threshold = threshold;
        settings.retries = retries;
        // Shares no ownership: the client lives on the test's stack and must not be deleted
        // through this pointer. That holds because the call waits for the task before it returns.
        std::shared_ptr<HttpClient> shared{std::shared_ptr<HttpClient>{}, &client};
        auto done = asio::co_spawn(runtime.workers().get_executor(),
                                   update_file(std::move(job), shared, settings), asio::use_future);
        // Blocks until the task has ended, and rethrows here an exception that escaped it.
        return done.get();
    }

    Runtime runtime;
};

TEST_F(FileDownload, AResumeAsksForTheRestAndTakesItWhenItContinuesTheKeptBytes) {
    keep(4000);
    // A range names its first and last byte: 4000 to 9999 is 6000 bytes, which with the 4000 kept
    // makes 10000.
    ScriptedHttpClient client{
        {{head_of(206, 6000, "bytes 4000-9999/10000"), content.substr(4000)}}};
    EXPECT_EQ(download(client, content.size()), std::nullopt);
    EXPECT_EQ(read_whole(target), content);
    const auto asked = client.asked();
    // ASSERT rather than EXPECT: with no request recorded, asked[0] below would read past the end.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].options.range_from, 4000u);
    // If-Range lets the host send the rest only while the file is still this version; otherwise it
    // answers with the whole file.
    EXPECT_EQ(asked[0].options.if_range, "\"v1\"");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(validator_name(staging)));
}

TEST_F(FileDownload, AnAnswerThatDoesNotContinueTheKeptBytesStartsTheFileOver) {
    struct Case {
        const char* what;
        ScriptedAnswer first;
    };
    // Each first answer clashes with the 4000 kept bytes of a 10000 byte file: starting at 5000
    // would leave a gap of 1000, a total of 20000 describes another file, and a 206 without a
    // range does not say where its bytes belong.
    const Case cases[] = {
        {"another offset", {head_of(206, 5000, "bytes 5000-9999/10000"), content.substr(5000)}},
        {"another total", {head_of(206, 6000, "bytes 4000-9999/20000"), content.substr(4000)}},
        {"no Content-Range", {head_of(206, 6000), content.substr(4000)}},
        {"nothing from there on", {head_of(416, 0), ""}},
    };
    for (const auto& c : cases) {
        // A round that succeeds uses up the staging file and leaves a target, so both are reset;
        // otherwise a later case could pass on an earlier one's result.
        keep(4000);
        fs::remove(target);
        // Two answers although no retries are allowed: starting over does not count as a retry.
        ScriptedHttpClient client{{c.first, {head_of(200, content.size()), content}}};
        EXPECT_EQ(download(client, content.size()), std::nullopt) << c.what;
        EXPECT_EQ(read_whole(target), content) << c.what;
        const auto asked = client.asked();
        ASSERT_EQ(asked.size(), 2u) << c.what;
        EXPECT_EQ(asked[0].options.range_from, 4000u) << c.what;
        EXPECT_FALSE(asked[1].options.range_from) << c.what;  // the whole file, afresh
    }
}

TEST_F(FileDownload, WhatIsNotTheListedFileNeverReplacesIt) {
    std::ofstream{target, std::ios::binary} << "old";
    struct Case {
        const char* what;
        ScriptedAnswer answer;
        std::string failure;
    };
    const std::string page(5 * threshold, 'e');  // an error page larger than the threshold
    // The expected text shows which check speaks. The 503 page has 5120 bytes, also short of the
    // 10000 listed, yet its status is what gets reported; the 9000 byte body fails on its length;
    // only a body of full length fails on the digest alone.
    const Case cases[] = {
        {"an error page",
         {head_of(503, page.size()), page},
         "Hash mismatch for data.pak (the host answered 503 Service Unavailable)"},
        {"a shorter body",
         {head_of(200, 9000), content.substr(0, 9000)},
         "request or response body error: body shorter than the 10000 bytes the manifest lists"},
        {"other bytes",
         {head_of(200, content.size()), bytes_of(content.size(), 8)},
         "Hash mismatch for data.pak"},
    };
    for (const auto& c : cases) {
        ScriptedHttpClient client{{c.answer}};
        EXPECT_EQ(download(client, content.size()), "data.pak (error: " + c.failure + ")")
            << c.what;
        // The old content is written once, before the loop, so damage done by one case would show
        // here at once.
        EXPECT_EQ(read_whole(target), "old") << c.what;
        // Nothing of it is kept to be resumed.
        EXPECT_TRUE(!fs::exists(staging) || fs::file_size(staging) == 0) << c.what;
        EXPECT_FALSE(fs::exists(validator_name(staging))) << c.what;
    }
}

TEST_F(FileDownload, ABodyOfUnknownLengthGoesToTheDiskOnceItOutgrowsTheThreshold) {
    // No listed size and no Content-Length: it starts in memory and is staged half-way.
    ScriptedHttpClient client{{{head_of(200, std::nullopt), content}}};
    EXPECT_EQ(download(client, std::nullopt), std::nullopt);
    EXPECT_EQ(read_whole(target), content);
}

TEST_F(FileDownload, ACutAnswerKeepsItsBytesForTheNextAttempt) {
    // The first answer promises 10000 bytes and breaks off after 6000, which uses the single retry
    // allowed below. The second brings the remaining 4000.
    ScriptedHttpClient client{
        {{head_of(200, content.size()), content, 6000},
         {head_of(206, 4000, "bytes 6000-9999/10000"), content.substr(6000)}}};
    EXPECT_EQ(download(client, content.size(), 1), std::nullopt);
    EXPECT_EQ(read_whole(target), content);
    const auto asked = client.asked();
    ASSERT_EQ(asked.size(), 2u);
    // Nothing was kept beforehand, so this offset can only come from what the first attempt left.
    EXPECT_EQ(asked[1].options.range_from, 6000u);
}

}  // namespace
}  // namespace tarnwick
