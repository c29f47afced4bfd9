// Times the updater's scan of a local file against a block index, alone: the rolling
// checksum at every byte, the digest of every hit, no disk writes; in stripes on as many
// threads as the updater gives one file's scan.
//
// Usage: block_scan INDEX OLD_FILE
// Prints one line: seconds, bytes scanned, blocks found, blocks in the index.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "patch/block_index.hpp"
#include "patch/striped_scan.hpp"
#include "support/file_io.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INDEX OLD_FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::uint64_t listed = 0;
    if (bytes.size() >= 20) {
        for (int i = 0; i < 8; ++i) {
            listed |= std::uint64_t{static_cast<unsigned char>(bytes[12 + i])} << (8 * i);
        }
    }
    const auto index = tarnwick::read_block_index(bytes, listed);
    if (!index) {
        std::fprintf(stderr, "%s: %s\n", argv[1], index.error().c_str());
        return 1;
    }
    const auto old_file = tarnwick::FileReader::open(argv[2]);
    if (!old_file) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    tarnwick::StripedScan scan{*index, *old_file, [](std::uint32_t, std::string_view) {
                                   return std::expected<void, std::string>{};
                               }};
    const std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < scan.threads(tarnwick::default_scan_threads()); ++i) {
            threads.emplace_back([&] {
                if (!scan.run(stop)) failed = true;
            });
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::size_t found = 0;
    for (const bool f : scan.found()) found += f ? 1 : 0;
    std::printf("%.3f %llu %zu %zu\n", seconds, static_cast<unsigned long long>(old_file->size()),
                found, index->blocks.size());
    return 0;
}
