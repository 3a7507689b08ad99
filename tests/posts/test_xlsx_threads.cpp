// The reads that start threads of their own: a large part inflated on a second thread
// beside its parse, and a large shared-string table read beside a large sheet. They run
// in a program of their own, so the ThreadSanitizer build (the tsan preset) runs just these.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "posts/refusal.h"
#include "posts/xlsx_reader.h"
#include "text/codepage.h"
#include "text/text_rules.h"
#include "xlsx_parts.h"

namespace {

using pushdesk::cp936;
using xlsxtest::kOffice;
using xlsxtest::read_xlsx;
using xlsxtest::rel;
using xlsxtest::rels;
using xlsxtest::text_at;

// A sheet of several megabytes is inflated a chunk at a time beside the parse: every row
// arrives in order, and a blank row early on ends the read without waiting for the rest.
TEST(XlsxThreads, LargeSheetsArriveWholeAndStopEarly) {
    const std::string office = kOffice;
    const auto book = [&](const std::string& rows) {
        return std::vector<std::pair<std::string, std::string>>{
            {"xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels", rels(rel("a", (office + "worksheet").c_str(), "s.xml"))},
            {"xl/s.xml",
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                 rows + "</sheetData></worksheet>"}};
    };
    const auto row = [](int r, const std::string& text) {
        const std::string n = std::to_string(r);
        return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" + text +
               "</t></is></c><c r=\"B" + n + "\"><v>" + n + "</v></c></row>";
    };
    std::string rows;
    constexpr int kRows = 40000;  // about 4 MB of XML, sixteen chunks and more
    for (int r = 2; r <= kRows; ++r) {
        rows += row(r, "第" + std::to_string(r) + "条 post text");
    }
    const auto whole = read_xlsx(book(rows));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->row_limit(), kRows);
    for (const int r : {2, 1234, 20000, kRows}) {
        EXPECT_EQ(text_at(*whole, r - 1, 0), cp936("第" + std::to_string(r) + "条 post text")) << r;
        EXPECT_EQ(text_at(*whole, r - 1, 1), std::to_string(r)) << r;
    }

    const std::string early =
        row(2, "一") + row(3, "二") + "<row r=\"4\"/>" + rows.substr(rows.find("<row r=\"5\""));
    const auto stopped = read_xlsx(book(early));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(text_at(*stopped, 2, 0), cp936("二"));
    EXPECT_EQ(stopped->row_limit(), 3) << "rows after the blank one were read";
}

// A large shared-string table is read on a thread of its own beside a large sheet, and
// the sheet's cells that need a string wait for it. Whatever the two parts hold, that must
// read as the table and then the sheet read one after the other (as parts given without
// a package are read), with the same reason when it is refused: a row blank only by its
// strings, a string past the table, a cell written twice, rows out of order, damage after
// the row where the posts end, damage in the table itself, and texts of the sheet's own
// beside the strings.
TEST(XlsxThreads, StringsReadBesideTheSheetReadAsOneAfterTheOther) {
    const std::string office = kOffice;
    constexpr int kStrings = 30000;
    std::string strings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (int i = 0; i < kStrings; ++i) {
        strings += "<si><t>" +
                   (i == 7 ? std::string("  ") : "第" + std::to_string(i) + "条共享文本内容") +
                   "</t></si>";
    }
    const auto row = [](int r, const std::string& cells) {
        return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
    };
    const auto cell = [](const char* column, int r, const std::string& rest) {
        return std::string("<c r=\"") + column + std::to_string(r) + "\"" + rest + "</c>";
    };
    const auto shared = [&](const char* column, int r, int index) {
        return cell(column, r, " t=\"s\"><v>" + std::to_string(index) + "</v>");
    };
    const auto usual = [&](int r) {
        return row(r, shared("A", r, 10 + r % 29000) + shared("B", r, 11 + r % 29000) +
                          cell("C", r, "><v>" + std::to_string(r) + ".5</v>") +
                          (r % 3 == 0   ? cell("D", r,
                                               " t=\"inlineStr\"><is><t>行内" + std::to_string(r) +
                                                   "</t></is>")
                           : r % 3 == 1 ? cell("D", r, " t=\"e\"><v>#N/A</v>")
                                        : cell("D", r, " t=\"b\"><v>1</v>")));
    };
    const auto rows_with = [&](int from, int to, const std::map<int, std::string>& special) {
        std::string rows;
        for (int r = from; r <= to; ++r) {
            const auto it = special.find(r);
            rows += it != special.end() ? it->second : usual(r);
        }
        return rows;
    };
    constexpr int kRows = 12000;
    const std::string blank_by_strings = row(3000, shared("A", 3000, 7) + shared("B", 3000, 7));
    const std::string past_the_table =
        row(3000, shared("A", 3000, kStrings + 5) + shared("B", 3000, 7));
    struct Case {
        const char* name;
        std::string rows;
        std::string after;                   // after </sheetData>
        std::string strings_end = "</sst>";  // after the table's last string
    };
    const std::vector<Case> cases{
        {"usual rows", rows_with(1, kRows, {}), ""},
        {"a row blank by its strings", rows_with(1, kRows, {{3000, blank_by_strings}}), ""},
        {"a string past the table", rows_with(1, kRows, {{3000, past_the_table}}), ""},
        {"a cell written twice",
         rows_with(1, kRows, {{100, row(100, shared("A", 100, 3) + cell("A", 100, "><v>5</v>"))}}),
         ""},
        {"rows out of order", rows_with(1, 300, {}) + usual(200) + rows_with(301, kRows, {}), ""},
        {"damage after the last post",
         rows_with(1, kRows, {{3000, blank_by_strings}}) +
             "<row r=\"12001\"><c r=\"A12001\" t=\"s\"><v>1</v>",
         ""},
        {"damage with no blank row before", rows_with(1, kRows, {}) + "<row r=\"12001\"><c", ""},
        {"a blank row by its strings, then a gap",
         rows_with(1, 4000, {{3000, blank_by_strings}}) + rows_with(4100, kRows, {}), ""},
        {"damage at the table's end", rows_with(1, kRows, {}), "", "<si><t>cut"},
        {"damage in both parts", rows_with(1, kRows, {}) + "<row r=\"12001\"><c", "",
         "</si></sst>"},
    };
    for (const Case& c : cases) {
        const std::vector<std::pair<std::string, std::string>> parts{
            {"xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels",
             rels(rel("a", (office + "worksheet").c_str(), "s.xml") +
                  rel("b", (office + "sharedStrings").c_str(), "t.xml"))},
            {"xl/t.xml", strings + c.strings_end},
            {"xl/s.xml",
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                 c.rows + "</sheetData>" + c.after + "</worksheet>"}};
        ASSERT_GT(strings.size(), 1u << 20);
        ASSERT_GT(parts.back().second.size(), 1u << 20) << c.name;
        const auto bytes = ziptest::package(parts);
        pushdesk::Refusal beside_why;
        pushdesk::Refusal in_turn_why;
        const auto beside =
            pushdesk::xlsx::read_workbook_memory(bytes.data(), bytes.size(), 4, &beside_why);
        const auto in_turn = pushdesk::xlsx::read_parts(parts, 4, &in_turn_why);
        ASSERT_EQ(beside.has_value(), in_turn.has_value()) << c.name;
        if (!in_turn) {
            EXPECT_EQ(beside_why.message(), in_turn_why.message()) << c.name;
            EXPECT_NE(in_turn_why.message().find(c.strings_end == "</sst>" ? "s.xml" : "t.xml"),
                      std::string::npos)
                << c.name << ": " << in_turn_why.message();
            continue;
        }
        ASSERT_EQ(beside->row_limit(), in_turn->row_limit()) << c.name;
        for (int r = 0; r < in_turn->row_limit(); ++r) {
            for (int col = 0; col < 4; ++col) {
                ASSERT_EQ(beside->kind(r, col), in_turn->kind(r, col))
                    << c.name << " " << r << "," << col;
                ASSERT_EQ(text_at(*beside, r, col), text_at(*in_turn, r, col))
                    << c.name << " " << r << "," << col;
            }
        }
    }
}

}  // namespace
