// UTF-8 into the program's text and back, side by side with ICU's own converter between
// UTF-8 and GB18030 on the same 10 MB of mixed Chinese, ASCII and emoji.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <random>
#include <stdexcept>
#include <string>

#include "text/codepage.h"

namespace {

// Paragraphs of common ideographs, ASCII words, emoji (with skin tones and ZWJ families),
// accented letters and the odd combining mark, as UTF-8.
const std::string& utf8_text() {
    // Built once and shared by every benchmark; the fixed seed gives the same text on each run.
    static const std::string text = [] {
        static const char* const extras[] = {
            "😀", "👍🏻", "👨‍👩‍👧", "☀️", "𠀋", "Ä", "€", "é", "e\xCC\x81"};
        std::mt19937 rng(11);
        std::string out;
        const std::size_t size = 10u << 20;
        // The last piece may pass the 10 MiB mark and is not trimmed, so the text can end slightly
        // over it; the extra 64 bytes cover that overshoot.
        out.reserve(size + 64);
        while (out.size() < size) {
            // pick splits a hundred ways: 0-59 gives an ideograph, 60-87 a word, 88-97 an extra
            // and 98-99 a CR LF.
            const unsigned pick = rng() % 100;
            if (pick < 60) {
                // c runs from 0x4E00 to 0x9DFF and is written as three bytes of UTF-8: 0x4E00
                // gives E4 B8 80.
                const char32_t c = 0x4E00 + rng() % 0x5000;
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (pick < 88) {
                // Words of 2 to 10 lowercase letters, each followed by a space.
                const std::size_t len = 2 + rng() % 9;
                for (std::size_t i = 0; i < len; ++i) out += static_cast<char>('a' + rng() % 26);
                out += ' ';
            } else if (pick < 98) {
                out += extras[rng() % std::size(extras)];
            } else {
                out += "\r\n";
            }
        }
        return out;
    }();
    return text;
}

std::string icu_convert(const char* to, const char* from, const std::string& in) {
    // A failure status, including output that does not fit this buffer, throws rather than
    // returning a cut-off result.
    std::string out(in.size() * 2 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()),
                                   in.data(), static_cast<int32_t>(in.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    // n is the converted length, so the string is cut to just the bytes written.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Sets throughput from the input size of each iteration, so every benchmark reports the bytes it
// was given per second.
void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Utf8IntoText(benchmark::State& state) {
    const std::string& in = utf8_text();
    for (auto _ : state) benchmark::DoNotOptimize(pushdesk::utf8_to_cp936_composed(in));
    report(state, in.size());
}

void BM_IcuUtf8ToGb18030(benchmark::State& state) {
    const std::string& in = utf8_text();
    for (auto _ : state) benchmark::DoNotOptimize(icu_convert("gb18030", "UTF-8", in));
    report(state, in.size());
}

void BM_TextIntoUtf8(benchmark::State& state) {
    // The text is converted once before the loop, so only the way back is timed, and throughput
    // counts the converted bytes.
    const std::string in = pushdesk::utf8_to_cp936_composed(utf8_text());
    for (auto _ : state) benchmark::DoNotOptimize(pushdesk::cp936_to_utf8(in));
    report(state, in.size());
}

void BM_IcuGb18030ToUtf8(benchmark::State& state) {
    const std::string in = pushdesk::utf8_to_cp936_composed(utf8_text());
    for (auto _ : state) benchmark::DoNotOptimize(icu_convert("UTF-8", "gb18030", in));
    report(state, in.size());
}

// The way the program went before: through a UTF-16 copy and a check of every pair.
void BM_Utf8IntoTextThroughUtf16(benchmark::State& state) {
    const std::string& in = utf8_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(pushdesk::utf16_to_cp936_composed(pushdesk::utf8_to_utf16(in)));
    report(state, in.size());
}

}  // namespace

// Registered in the order they are reported, each running for at least two seconds.
BENCHMARK(BM_Utf8IntoText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IcuUtf8ToGb18030)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Utf8IntoTextThroughUtf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TextIntoUtf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IcuGb18030ToUtf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
