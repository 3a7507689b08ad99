// One publication's journal writes: the record before the first request and its outcome
// after the last exchange, each a synchronous commit (WAL, synchronous=FULL) on the disk
// that holds the temporary folder. The run makes them between countdown steps, never
// inside one, so their worst case is what could push a step past its goal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "journal/journal.h"
#include "posts/import.h"
#include "text/event_pump.h"

namespace {

namespace fs = std::filesystem;
using pushdesk::journal::Attempt;
using pushdesk::journal::Journal;
using pushdesk::journal::Outcome;

Attempt sample(int i) {
    Attempt a;
    a.started_ms = pushdesk::journal::now_ms();
    a.account = "demo";
    a.host = "127.0.0.1:8360";
    a.workbook = "/home/demo/pushdesk/posts.xls";
    a.row = i + 2;
    a.kind = "text";
    a.text1 = "post number " + std::to_string(i) + " with some text to make it realistic";
    a.text2 = "second part";
    a.origin = "cli";
    return a;
}

void BM_JournalPerPublication(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("bench-journal-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto journal = Journal::open(dir / "journal.sqlite3", nullptr);
    if (!journal) {
        state.SkipWithError("cannot open the journal");
        return;
    }
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto id = journal->begin(sample(i++));
        journal->finish(*id, Outcome::accepted, 200, "pic/1.png", pushdesk::journal::now_ms());
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["max_ms"] = ms.back();
    journal.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_JournalPerPublication)->Iterations(500)->Unit(benchmark::kMillisecond);

// `bench_journal fill JOURNAL WORKBOOK`: every row of the workbook accepted for demo.
int fill(const char* journal_path, const char* workbook) {
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::import_sheet(list, pump, pushdesk::read_workbook(workbook));
    auto journal = Journal::open(journal_path, nullptr);
    if (!journal) return 1;
    const bool ok = journal->transaction([&] {
        for (int r = 0; r < list.rows(); ++r) {
            Attempt a = sample(r);
            a.text1 = list.get_cell(r, 0);
            a.text2 = list.get_cell(r, 1);
            a.picture_address = list.get_cell(r, 2);
            const auto id = journal->begin(a);
            if (!id || !journal->finish(*id, Outcome::accepted, 200, "", a.started_ms)) {
                return false;
            }
        }
        return true;
    });
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "fill") == 0) return fill(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
