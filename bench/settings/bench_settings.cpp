// post.ini of 100 MB of bare line ends before the section: the time to read the four
// values and to save them, and the peak memory of each against the file's size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/ini.h"

namespace {

// 100 << 20 is 104857600 bytes of line ends; the counters divide by this figure, not by the few
// bytes of the section.
constexpr std::size_t file_size = 100u << 20;

const std::string& huge_file() {
    // Built once per process: the first benchmark that asks creates the file, and later ones get
    // the same path.
    static const std::string path = [] {
        char dir[] = "/tmp/pushdesk-bench-XXXXXX";
        // mkdtemp replaces XXXXXX with a unique name and creates the directory; if that fails
        // there is nothing to measure, so the run aborts.
        if (::mkdtemp(dir) == nullptr) std::abort();
        const std::string file = std::string(dir) + "/post.ini";
        std::ofstream out(file, std::ios::binary);
        const std::string chunk(1u << 20, '\n');
        // Exactly 100 chunks of 1 MiB each, followed by the section with CR LF line ends.
        for (std::size_t done = 0; done < file_size; done += chunk.size()) out << chunk;
        out << "[s]\r\nname=n\r\npw=p\r\naid=a\r\ntime=5\r\n";
        return file;
    }();
    return path;
}

// getrusage reports the process's peak resident size, which Linux gives in kilobytes.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The peak grows only: the read runs first, the save after it.
void BM_ReadHugeSettings(benchmark::State& state) {
    const std::string& path = huge_file();
    const long before = peak_kib();
    for (auto _ : state) {
        auto values = pushdesk::ini::read_values(path, "s", {"name", "pw", "aid", "time"});
        if (values[3] != std::optional<std::string>("5")) state.SkipWithError("value not found");
        benchmark::DoNotOptimize(values);
    }
    // The peak's growth relative to the file size: a rise of 102400 KiB gives 1.0, and a read that
    // stays under the earlier peak gives 0.
    state.counters["peak_x_size"] =
        static_cast<double>(peak_kib() - before) * 1024.0 / static_cast<double>(file_size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_ReadHugeSettings)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveHugeSettings(benchmark::State& state) {
    const std::string& path = huge_file();
    const long before = peak_kib();
    for (auto _ : state) {
        const bool ok = pushdesk::ini::write_values(
            path, "s", {{"name", "n2"}, {"pw", "p2"}, {"aid", "a2"}, {"time", "6"}});
        if (!ok) state.SkipWithError("save failed");
    }
    state.counters["peak_growth_x_size"] =
        static_cast<double>(peak_kib() - before) * 1024.0 / static_cast<double>(file_size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
    // Deletes the whole temporary directory, file included, once the saves are done.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_SaveHugeSettings)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
