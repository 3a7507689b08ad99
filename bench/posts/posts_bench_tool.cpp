// Makes the benchmark workbook and times its import; bench/posts/import.sh drives it
// side by side with python3-xlrd reading the same cells.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "biff_writer.h"
#include "posts/import.h"
#include "posts/xls_reader.h"
#include "text/codepage.h"

#ifdef POSTS_BENCH_VIEW
#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include "app/post_list_model.h"
#include "app/qt_event_pump.h"
#endif

namespace {

// Counts what a view would be told, so the observer path is part of the cost.
struct CountingView : pushdesk::PostList::Observer {
    // Counts every observer callback, resets included.
    long events = 0;
    void list_reset() override { ++events; }
    void row_added(int) override { ++events; }
    void cell_changed(int, int) override { ++events; }
    void row_selected(int) override { ++events; }
};

int make_workbook(const char* path, int rows) {
    // Indexes 0 to 3 hold the header labels and index 4 the status text that every tenth row
    // reuses. Each post row appends two new strings, and every third row also appends a picture
    // address, so 30 rows give 5 + 60 + 10 = 75 shared strings.
    std::vector<std::u16string> shared{u"微博内容1", u"微博内容2", u"图片地址", u"发布状态",
                                       u"已发布"};
    biff::Stream cells;
    // As the spreadsheet program writes it, the sheet opens with its used range.
    biff::dimensions(cells, static_cast<std::uint32_t>(rows + 1), 4);
    for (int c = 0; c < 4; ++c) {
        biff::label_sst(cells, 0, static_cast<unsigned>(c), static_cast<std::uint32_t>(c));
    }
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        // Every string carries its row number, so no two post strings are alike.
        const std::u16string a = pushdesk::utf8_to_utf16(
            "第" + n + "条微博 post #" + n + " 今天天气不错，适合出门走走。Hello world!");
        const std::u16string b = pushdesk::utf8_to_utf16("补充内容 part two of " + n + " 欢迎转发");
        shared.push_back(a);
        biff::label_sst(cells, static_cast<unsigned>(r), 0,
                        static_cast<std::uint32_t>(shared.size() - 1));
        shared.push_back(b);
        biff::label_sst(cells, static_cast<unsigned>(r), 1,
                        static_cast<std::uint32_t>(shared.size() - 1));
        // Column 2 is filled only on every third row, which leaves empty cells for the import to
        // handle.
        if (r % 3 == 0) {
            shared.push_back(pushdesk::utf8_to_utf16("http://img.example.com/pics/" + n + ".jpg"));
            biff::label_sst(cells, static_cast<unsigned>(r), 2,
                            static_cast<std::uint32_t>(shared.size() - 1));
        }
        if (r % 10 == 0) {
            biff::label_sst(cells, static_cast<unsigned>(r), 3, 4);
        }
    }
    const auto file = biff::compound_file(biff::workbook({}, shared, {{u"Sheet1", 0, cells}}));
    // The raw bytes of the compound file are written as they are.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::printf("wrote %s: %d post rows, %zu shared strings, %zu bytes\n", path, rows,
                shared.size(), file.size());
    return 0;
}

// Each round gets a fresh list and observer. The workbook is read between the two time points, so
// parsing the file counts as part of the import.
int time_import(const char* path, int repeat) {
    std::vector<double> seconds;
    int rows = 0;
    for (int i = 0; i < repeat; ++i) {
        CountingView view;
        pushdesk::PostList list;
        list.set_observer(&view);
        pushdesk::NullEventPump pump;
        const auto start = std::chrono::steady_clock::now();
        pushdesk::import_sheet(list, pump, pushdesk::xls::read_workbook_file(path));
        const auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
        // Taken from the last round.
        rows = list.row_count;
    }
    // The median index is size / 2, the upper middle value for an even count; main ensures repeat
    // is at least 1, so seconds is never empty.
    std::sort(seconds.begin(), seconds.end());
    // The peak covers every round, since it belongs to the whole process.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%d median_s=%.4f min_s=%.4f peak_rss_mb=%.1f\n", rows,
                seconds[seconds.size() / 2], seconds.front(),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}

#ifdef POSTS_BENCH_VIEW
// The import as the window runs it: the Qt model behind a shown table view, and the
// window's pump handling pending events (painting included) once per sheet row.
int time_import_view(const char* path, int repeat) {
    // Offscreen is forced here, regardless of the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "posts_bench_tool";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::vector<double> seconds;
    double scroll_s = 0;
    int rows = 0;
    for (int i = 0; i < repeat; ++i) {
        pushdesk::PostList list;
        pushdesk::PostListModel model(list);
        QTableView view;
        view.setModel(&model);
        view.resize(551, 129);
        view.show();
        pushdesk::QtEventPump pump;
        const auto start = std::chrono::steady_clock::now();
        pushdesk::import_sheet(list, pump, pushdesk::xls::read_workbook_file(path));
        // Handles whatever events the pump left pending, so the last paint falls inside the timed
        // span.
        QApplication::processEvents();
        const auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
        rows = model.rowCount();
        // Paging through the whole list, one screen at a time, as a user dragging down.
        const auto scroll_start = std::chrono::steady_clock::now();
        auto* bar = view.verticalScrollBar();
        // The step is maximum / 200, with a floor of 1: a maximum of 10,000 gives steps of 50 and
        // 201 positions, and a maximum of 100 gives steps of 1 and 101 positions.
        for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->maximum() / 200)) {
            bar->setValue(v);
            // repaint paints at once, unlike update, so each page's paint cost falls inside the
            // loop.
            view.viewport()->repaint();
        }
        // Only the last round's scroll time is kept.
        scroll_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - scroll_start).count();
    }
    std::sort(seconds.begin(), seconds.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%d median_s=%.4f min_s=%.4f scroll_200_pages_s=%.4f peak_rss_mb=%.1f\n", rows,
                seconds[seconds.size() / 2], seconds.front(), scroll_s,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so "make PATH x" writes a workbook with only the
    // header row.
    if (argc >= 4 && std::string(argv[1]) == "make") {
        return make_workbook(argv[2], std::atoi(argv[3]));
    }
    if (argc >= 3 && std::string(argv[1]) == "import") {
        // The repeat count is at least 1 and defaults to 5.
        return time_import(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5);
    }
#ifdef POSTS_BENCH_VIEW
    if (argc >= 3 && std::string(argv[1]) == "import-view") {
        return time_import_view(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3);
    }
#endif
    std::fprintf(stderr, "usage: %s make PATH ROWS | import PATH [REPEAT]\n", argv[0]);
    return 2;
}
