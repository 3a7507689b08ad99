// Start-up with a planted cookie file: 200,000 persistent cookies over 4,000 hosts plus
// one crowded host. The first exchange loads the file, cuts it to the store's bounds and
// writes it back; the refused connection costs next to nothing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "http/web_request.h"

namespace {

constexpr int planted_lines = 200'000;

std::filesystem::path bench_folder() {
    // Created once per process under a random suffix and shared by every later call.
    static const std::filesystem::path folder = [] {
        std::random_device random;
        auto path = std::filesystem::temp_directory_path() /
                    ("pushdesk-cookie-bench-" + std::to_string(random()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::filesystem::path planted_file() {
    // Written only on the first call. Each line has the Netscape tab-separated fields with a fixed
    // expiry and a name and value unique to the line.
    static const std::filesystem::path file = [] {
        const auto path = bench_folder() / "planted.txt";
        std::ofstream out(path);
        out << "# Netscape HTTP Cookie File\n";
        for (int i = 0; i < planted_lines; ++i) {
            if (i % 10 == 0) {
                out << "crowd.test";
            } else {
                out << 'h' << i % 4000 << ".test";
            }
            out << "\tFALSE\t/\tFALSE\t4102444800\tn" << i << "\tvalue" << i << "\n";
        }
        return path;
    }();
    return file;
}

void BM_LoadPlantedCookieFile(benchmark::State& state) {
    const auto planted = planted_file();
    const auto file = bench_folder() / "cookies.txt";
    for (auto _ : state) {
        // Timing is paused while the planted file is copied back, because each exchange rewrites
        // the cut-down store into this file. Without the copy, later iterations would load the
        // smaller file.
        state.PauseTiming();
        std::filesystem::copy_file(planted, file,
                                   std::filesystem::copy_options::overwrite_existing);
        pushdesk::set_cookie_store_path(file);
        state.ResumeTiming();
        pushdesk::WebRequestArgs args;
        args.url = "http://127.0.0.1:1/";  // nothing listens: only the store's work counts
        benchmark::DoNotOptimize(pushdesk::web_request(args));
    }
    std::ifstream saved(file);
    std::string line;
    std::size_t kept = 0;
    while (std::getline(saved, line)) kept += !line.empty() && line[0] != '#';
    state.counters["lines_in"] = planted_lines;
    state.counters["lines_kept"] = static_cast<double>(kept);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, hence the division by 1024 to get MB.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Puts the store back to memory only.
    pushdesk::set_cookie_store_path(std::filesystem::path());
}
BENCHMARK(BM_LoadPlantedCookieFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
