// Times what the block index costs per byte, on blocks of 64 KiB held in the cache as the
// publisher's reads and the updater's scan window hold them: the block fingerprint against
// SHA-256 (the processor's SHA instructions where present), and the weak checksum's sums
// against the plain byte loop they replace.
//
// Usage: block_digests [MIB_PER_ROUND]
// Prints one line per pass: its best speed over 5 rounds in MB/s and its ratio to its peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "patch/block_fingerprint.hpp"
#include "patch/rolling_checksum.hpp"
#include "support/sha256.hpp"

namespace {

constexpr std::size_t block_size = 64 << 10;

// Keeps a result alive so that the compiler cannot drop the work behind it.
volatile unsigned char sink;

template <class Pass>
double best_speed(const std::string& data, std::size_t bytes_per_round, Pass pass) {
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t done = 0; done < bytes_per_round; done += block_size) {
            const std::size_t at = done % (data.size() - block_size + 1) / block_size * block_size;
            pass(std::string_view{data}.substr(at, block_size));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(bytes_per_round) / seconds / 1e6);
    }
    return best;
}

// The weak checksum's sums as the index writer took them before: a plain loop that the
// compiler vectorises as far as it can by itself.
void plain_sums(std::string_view block) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    std::uint32_t sum = 0;
    std::uint32_t weighted = 0;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(block.size()); ++i) {
        sum += bytes[i];
        weighted += i * bytes[i];
    }
    sink = static_cast<unsigned char>(sum ^ weighted);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const std::size_t bytes_per_round = mib << 20;
    std::string data(1 << 20, '\0');
    std::mt19937_64 random{1};
    for (auto& c : data) c = static_cast<char>(random());

    tarnwick::Sha256 sha256;
    const double sha = best_speed(data, bytes_per_round, [&](std::string_view block) {
        sha256.update(block);
        sink = sha256.finish()[0];
    });
    const double fingerprint = best_speed(data, bytes_per_round, [](std::string_view block) {
        sink = tarnwick::block_fingerprint(block)[0];
    });
    tarnwick::BlockFingerprint incremental;
    const double in_pieces = best_speed(data, bytes_per_round, [&](std::string_view block) {
        for (std::size_t at = 0; at < block.size(); at += 5000) {
            incremental.update(block.substr(at, 5000));
        }
        sink = incremental.finish()[0];
    });
    const double plain = best_speed(data, bytes_per_round, plain_sums);
    const double sums = best_speed(data, bytes_per_round, [](std::string_view block) {
        const tarnwick::BlockSums s = tarnwick::block_sums(block);
        sink = static_cast<unsigned char>(s.sum ^ s.weighted);
    });

    std::printf("blocks of 64 KiB, %zu MiB per round, best of 5 rounds\n", mib);
    std::printf("  SHA-256                          %8.0f MB/s\n", sha);
    std::printf("  block_fingerprint                %8.0f MB/s  %5.1fx SHA-256 (target >= 5x)\n",
                fingerprint, fingerprint / sha);
    std::printf("  BlockFingerprint, 5000-byte pieces %6.0f MB/s  %5.1fx SHA-256\n", in_pieces,
                in_pieces / sha);
    std::printf("  weak sums, plain loop            %8.0f MB/s\n", plain);
    std::printf("  block_sums                       %8.0f MB/s  %5.1fx the plain loop\n", sums,
                sums / plain);
    return 0;
}
