// The import end to end: workbooks written by a spreadsheet program (see
// scripts/make-xls-fixtures.sh), the workbook looked up in the program's directory,
// the quiet failures, the replacement on a second import and the message pump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "posts/import.h"
#include "posts/xls_reader.h"
#include "text/codepage.h"
#include "text/text_rules.h"

namespace {

namespace fs = std::filesystem;
using pushdesk::cp936;
using pushdesk::PostList;

const std::string kFixtures = std::string(FIXTURE_DIR);
const std::string kCorpus = std::string(CORPUS_DIR) + "/files";

using Rows = std::vector<std::vector<std::string>>;  // UTF-8 for readability

Rows list_rows(const PostList& list) {
    Rows rows;
    for (int r = 0; r < list.rows(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < 4; ++c) {
            row.push_back(pushdesk::utf16_to_utf8(pushdesk::cp936_to_utf16(list.get_cell(r, c))));
        }
        rows.push_back(row);
    }
    return rows;
}

void expect_empty_import(const PostList& list) {
    ASSERT_EQ(list.columns().size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list.columns()[i].title, pushdesk::post_column_titles()[i]);
        EXPECT_EQ(list.columns()[i].width, 125);
    }
    EXPECT_EQ(list.column_titles, pushdesk::post_column_titles());
    EXPECT_EQ(list.rows(), 0);
    EXPECT_EQ(list.row_count, 0);
    EXPECT_EQ(list.next_row, 0);
    EXPECT_EQ(list.selected_row(), -1);
}

class CountingPump : public pushdesk::EventPump {
  public:
    std::function<void()> on_pass;
    int passes = 0;
    void process_pending() override {
        ++passes;
        if (on_pass) {
            on_pass();
        }
    }
    std::uint64_t tick_ms() override { return 0; }
};

// A temporary program directory, removed afterwards.
struct ProgramDir {
    fs::path path =
        fs::temp_directory_path() / ("posts-import-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    ProgramDir() { fs::create_directories(path); }
    ~ProgramDir() { fs::remove_all(path); }
    void put_workbook(const fs::path& from) const {
        fs::copy_file(from, path / pushdesk::kPostWorkbookName);
    }
    void put_bytes(const std::string& bytes) const {
        std::ofstream(path / pushdesk::kPostWorkbookName, std::ios::binary) << bytes;
    }
};

std::string long_cjk_text() {
    std::string text;
    for (int i = 0; i < 625; ++i) {
        text += "微博长文测试内容";
    }
    return text;
}

struct FixtureCase {
    const char* file;
    Rows rows;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ImportGivesTheseRows) {
    PostList list;
    CountingPump pump;
    pushdesk::import_sheet(list, pump,
                           pushdesk::xls::read_workbook_file(kFixtures + "/" + GetParam().file));
    EXPECT_EQ(list_rows(list), GetParam().rows);
    EXPECT_EQ(list.row_count, static_cast<int>(GetParam().rows.size()));
    EXPECT_EQ(list.next_row, 0);
    EXPECT_EQ(list.selected_row(), GetParam().rows.empty() ? -1 : 0);
    // One pass per sheet row read, the ending row included.
    EXPECT_EQ(pump.passes, static_cast<int>(GetParam().rows.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Workbooks, FixtureTest,
    ::testing::Values(
        // Texts, spaces kept, numbers, dates, "已发布", column A blank, a long text across
        // string-table records, formula results; a row of spaces ends it before row 11,
        // and the second sheet is never read.
        FixtureCase{"posts.xls",
                    {{"第一条微博", "第二部分", "http://img.example.com/a.jpg", ""},
                     {" 前后有空格 ", "x", "", ""},
                     {"12", "12.5", "2024/1/5", ""},
                     {"2007/11/6 16:28:00", "9:58:45", "0.142857142857143", ""},
                     {"已发布的一行", "内容", "", "已发布"},
                     {"", "只有后面的格", "http://img.example.com/b.png", ""},
                     {long_cjk_text(), "", "", ""},
                     {"拼接", "", "#N/A", ""}}},
        FixtureCase{"blank_row2.xls", {}},
        FixtureCase{"gap.xls", {{"一", "", "", ""}, {"二", "", "", ""}, {"三", "", "", ""}}},
        FixtureCase{"tab_row.xls", {{"一", "", "", ""}, {"\t", "", "", ""}, {"三", "", "", ""}}},
        FixtureCase{"empty_first_sheet.xls", {}}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(ImportPosts, ReadsTheWorkbookBesideTheProgramAndFillsTheDialogHolder) {
    ProgramDir dir;
    dir.put_workbook(kFixtures + "/gap.xls");
    PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::CommonDialog dialog;
    pushdesk::import_posts(list, pump, dialog, dir.path.string());
    EXPECT_EQ(dialog.initial_directory, dir.path.string());
    EXPECT_EQ(dialog.filter, cp936("Excel文件(*.xls)|*.xls"));
    EXPECT_EQ(list.rows(), 3);
    EXPECT_EQ(list.get_cell(2, 0), cp936("三"));
    EXPECT_EQ(list.selected_row(), 0);
}

TEST(ImportPosts, SecondImportReplacesRowsMarksAndCursor) {
    ProgramDir dir;
    dir.put_workbook(kFixtures + "/posts.xls");
    PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::CommonDialog dialog;
    pushdesk::import_posts(list, pump, dialog, dir.path.string());
    ASSERT_EQ(list.row_count, 8);
    // What a sending run leaves behind after going through the whole list.
    for (int r = 0; r < list.row_count; ++r) {
        list.select_row(r);
        list.set_cell(r, 3, cp936("已发布"));
        ++list.next_row;
    }
    ASSERT_EQ(list.next_row, list.row_count);
    pushdesk::import_posts(list, pump, dialog, dir.path.string());
    EXPECT_EQ(list.rows(), 8);
    EXPECT_EQ(list.row_count, 8);
    EXPECT_EQ(list.next_row, 0);
    EXPECT_EQ(list.selected_row(), 0);
    EXPECT_EQ(list.get_cell(0, 3), "");
    EXPECT_EQ(list.get_cell(4, 3), cp936("已发布"));  // the workbook's own mark
}

TEST(ImportPosts, FailuresLeaveAnEmptyListWithItsColumns) {
    struct Case {
        const char* name;
        std::function<void(const ProgramDir&)> prepare;
    };
    const std::string posts = kFixtures + "/posts.xls";
    const Case cases[] = {
        {"no workbook", [](const ProgramDir&) {}},
        {"not a workbook",
         [](const ProgramDir& d) { d.put_bytes("微博内容1,微博内容2\n一,二\n"); }},
        {"encrypted", [](const ProgramDir& d) { d.put_workbook(kCorpus + "/password.xls"); }},
        {"xor encrypted",
         [](const ProgramDir& d) { d.put_workbook(kCorpus + "/xor-encryption-abc.xls"); }},
        {"broken container",
         [](const ProgramDir& d) {
             d.put_workbook(kCorpus + "/xls2csv_ole_read_MSAT_body_687.xls");
         }},
        {"cut short",
         [&](const ProgramDir& d) {
             std::ifstream in(posts, std::ios::binary);
             std::string bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
             d.put_bytes(bytes.substr(0, 1500));
         }},
        {"a directory by that name",
         [](const ProgramDir& d) { fs::create_directory(d.path / pushdesk::kPostWorkbookName); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDir dir;
        c.prepare(dir);
        PostList list;
        // Rows of an earlier import go even when the new one reads nothing.
        list.add_column("old", 10);
        list.add_row();
        list.row_count = 1;
        list.next_row = 1;
        pushdesk::NullEventPump pump;
        pushdesk::CommonDialog dialog;
        pushdesk::import_posts(list, pump, dialog, dir.path.string());
        expect_empty_import(list);
    }
}

TEST(ImportPosts, CountIsSetOnlyAtTheEndAndANestedImportIsIgnored) {
    ProgramDir dir;
    dir.put_workbook(kFixtures + "/gap.xls");
    PostList list;
    list.row_count = 7;  // from an earlier import
    CountingPump pump;
    pushdesk::CommonDialog dialog;
    std::vector<int> counts_seen;
    pump.on_pass = [&] {
        counts_seen.push_back(list.row_count);
        pushdesk::import_posts(list, pump, dialog, dir.path.string());  // a second click
    };
    pushdesk::import_posts(list, pump, dialog, dir.path.string());
    EXPECT_EQ(pump.passes, 4);  // sheet rows 2 to 5 of the outer import only
    EXPECT_EQ(counts_seen, (std::vector<int>{7, 7, 7, 7}));
    EXPECT_EQ(list.rows(), 3);
    EXPECT_EQ(list.row_count, 3);
    // Once it has finished, the next click imports again.
    pump.on_pass = nullptr;
    pushdesk::import_posts(list, pump, dialog, dir.path.string());
    EXPECT_EQ(pump.passes, 8);
}

}  // namespace

namespace {

// Column E is read only when its heading names the send time; any other column E leaves
// the list as a four-column workbook gives it.
TEST(ImportPosts, SendTimeColumnOnlyWhenItsHeadingNamesIt) {
    const struct {
        const char* heading;
        bool kept;
    } cases[] = {{"发送时间", true}, {"  发送时间 ", true}, {"备注", false}, {"", false}};
    for (const auto& c : cases) {
        ProgramDir dir;
        const fs::path csv = dir.path / "posts.csv";
        std::ofstream(csv, std::ios::binary)
            << "微博内容1,微博内容2,图片地址,发布状态," << c.heading << "\n"
            << "一,,,,2024-01-05 12:00\n"
            << "二,,,,\n";
        PostList list;
        pushdesk::NullEventPump pump;
        pushdesk::import_posts_from(list, pump, csv);
        ASSERT_EQ(list.rows(), 2) << c.heading;
        EXPECT_EQ(list.get_cell(1, 0), cp936("二"));
        if (c.kept) {
            ASSERT_EQ(list.columns().size(), 5U) << c.heading;
            EXPECT_EQ(list.columns()[4].title, pushdesk::send_time_title());
            EXPECT_EQ(list.column_titles.back(), cp936("发送时间"));
            EXPECT_EQ(list.get_cell(0, 4), "2024-01-05 12:00");
            EXPECT_EQ(list.get_cell(1, 4), "");
            // The five fit the list's 551 pixels, so the time shows without scrolling.
            int width = 0;
            for (const auto& column : list.columns()) width += column.width;
            EXPECT_LE(width, 545);
        } else {
            EXPECT_EQ(list.columns().size(), 4U) << c.heading;
            for (const auto& column : list.columns()) EXPECT_EQ(column.width, 125);
            EXPECT_EQ(list.column_titles, pushdesk::post_column_titles());
            EXPECT_EQ(list.get_cell(0, 4), "");
        }
    }
}

}  // namespace
