// Long-post layout over texts of growing size: the time per byte must stay flat.
#include <benchmark/benchmark.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstddef>
#include <map>
#include <random>
#include <string>

#include "text/long_text.h"

namespace {

// A post-like text: paragraphs of Chinese characters, ASCII words and addresses, with
// opening and closing marks, joined by CR LF.
std::string make_text(std::size_t size) {
    static const char* const marks[] = {"\xA1\xB6", "\xA1\xB7", "\xA3\xAC", "\xA1\xA3",
                                        "\xA3\xA8", "\xA3\xA9", "\xA1\xB0", "\xA1\xB1",
                                        "\xA3\xBF", "\xA1\xA2", "\xA1\xAE", "\xA1\xAF"};
    std::mt19937 rng(2024);
    std::string text;
    text.reserve(size + 64);
    std::size_t paragraph_end = 200 + rng() % 400;
    while (text.size() < size) {
        const unsigned pick = rng() % 100;
        if (pick < 55) {
            text += static_cast<char>(0xB0 + rng() % 0x48);  // a common GB2312 character
            text += static_cast<char>(0xA1 + rng() % 0x5E);
        } else if (pick < 75) {
            const std::size_t len = 2 + rng() % 9;
            for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('a' + rng() % 26);
            text += ' ';
        } else if (pick < 77) {
            text += "http://example.org/p/";
            text += std::to_string(rng());
            text += ' ';
        } else if (pick < 92) {
            text += marks[rng() % std::size(marks)];
        } else {
            text += static_cast<char>("0123456789,.;:!?-()"[rng() % 19]);
        }
        if (text.size() >= paragraph_end) {
            text += "\r\n";
            paragraph_end = text.size() + 200 + rng() % 400;
        }
    }
    text.resize(size);
    return text;
}

const std::string& text_of(std::size_t size) {
    static std::map<std::size_t, std::string> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, make_text(size)).first;
    return it->second;
}

void BM_LayoutLongText(benchmark::State& state) {
    const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string laid_out = pushdesk::layout_long_text(text, 40, false, false, 4);
        benchmark::DoNotOptimize(laid_out.data());
        benchmark::ClobberMemory();
    }
    const auto bytes = static_cast<std::int64_t>(text.size());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["time_per_byte"] = benchmark::Counter(
        static_cast<double>(bytes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LayoutLongText)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Keep freed buffers in the heap: otherwise glibc hands buffers of some sizes back to
    // the system after every call and the page faults of the next call swamp the layout.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
