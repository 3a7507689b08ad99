// Long-post layout over texts of growing size: the time per byte must stay flat.
#include <benchmark/benchmark.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "text/long_text.h"
#include "text/text_rules.h"

namespace {

// A post-like text: paragraphs of Chinese characters, ASCII words and addresses, with
// opening and closing marks, joined by CR LF; with `clusters`, emoji sequences, flags and
// letters with combining marks among them, which the layout reads with ICU.
std::string make_text(std::size_t size, bool clusters) {
    static const std::string cluster_pieces[] = {pushdesk::cp936("👨‍👩‍👧"),
                                                 pushdesk::cp936("👍🏻"),
                                                 pushdesk::cp936("🇨🇳"),
                                                 pushdesk::cp936("e\u0301\u0323"),
                                                 pushdesk::cp936("😀"),
                                                 pushdesk::cp936("🏃‍♀️")};
    static const char* const marks[] = {"\xA1\xB6", "\xA1\xB7", "\xA3\xAC", "\xA1\xA3",
                                        "\xA3\xA8", "\xA3\xA9", "\xA1\xB0", "\xA1\xB1",
                                        "\xA3\xBF", "\xA1\xA2", "\xA1\xAE", "\xA1\xAF"};
    std::mt19937 rng(2024);
    std::string text;
    text.reserve(size + 64);
    std::size_t paragraph_end = 200 + rng() % 400;
    while (text.size() < size) {
        if (clusters && rng() % 8 == 0) {
            text += cluster_pieces[rng() % std::size(cluster_pieces)];
            continue;
        }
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

const std::string& text_of(std::size_t size, bool clusters) {
    static std::map<std::pair<std::size_t, bool>, std::string> cache;
    auto it = cache.find({size, clusters});
    if (it == cache.end())
        it = cache.emplace(std::pair{size, clusters}, make_text(size, clusters)).first;
    return it->second;
}

void layout(benchmark::State& state, bool clusters) {
    const std::string& text = text_of(static_cast<std::size_t>(state.range(0)), clusters);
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

void BM_LayoutLongText(benchmark::State& state) {
    layout(state, false);
}
void BM_LayoutLongTextClusters(benchmark::State& state) {
    layout(state, true);
}

BENCHMARK(BM_LayoutLongText)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutLongTextClusters)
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
