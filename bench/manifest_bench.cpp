// Times parse_manifest over a manifest file.
//
// Usage: manifest_bench FILE [ITERATIONS]
// Prints one line: the best wall time of one parse in seconds, and the number of entries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "manifest/manifest.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [ITERATIONS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int iterations = argc == 3 ? std::max(1, std::atoi(argv[2])) : 10;

    double best = 1e300;
    std::size_t entries = 0;
    for (int i = 0; i < iterations; ++i) {
        std::string copy = text;  // the manifest keeps its text: handed over, as a run does
        const auto start = std::chrono::steady_clock::now();
        const auto manifest = tarnwick::parse_manifest(std::move(copy));
        const auto stop = std::chrono::steady_clock::now();
        if (!manifest) {
            std::fprintf(stderr, "parse failed: %s\n", manifest.error().c_str());
            return 1;
        }
        entries = manifest->size();
        best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    std::printf("%.6f %zu\n", best, entries);
    return 0;
}
