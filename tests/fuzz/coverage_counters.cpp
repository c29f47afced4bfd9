// Coverage for libFuzzer from g++'s instrumentation. g++ cannot emit the inline counters
// that libFuzzer reads, only a call per basic block (-fsanitize-coverage=trace-pc), whose
// callback current libFuzzer refuses; the link redirects that call here (--wrap), and each
// call bumps a counter picked by its return address in a table registered as inline
// counters. Comparisons (trace-cmp) go to libFuzzer directly. clang, whose instrumentation
// libFuzzer reads natively, cannot build the code base with this standard library.
// This file itself must be built without coverage, or the callback would call itself.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t slots = 1 << 16;
std::uint8_t counters[slots];
// Pairs of (pc, flags) as libFuzzer expects; the slot number stands in for the address.
std::uintptr_t pc_table[2 * slots];

__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < slots; ++i) pc_table[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + slots);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * slots);
}

}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void
__wrap___sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 16)) & (slots - 1)];
}

// g++ also reports floating-point comparisons, which libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
