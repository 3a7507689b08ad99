// Real workbooks, mostly written by Excel, against what an independent reader found in
// them (raw values); the import's text rules turn the reference into expected texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "json_lines.h"
#include "posts/cell_text.h"
#include "posts/import.h"
#include "posts/xls_reader.h"
#include "text/codepage.h"

namespace {

using posts_test::Json;

std::string corpus_dir() {
    return std::string(CORPUS_DIR);
}

posts_test::Reference& reference() {
    static posts_test::Reference ref(corpus_dir() + "/expected.jsonl");
    return ref;
}

std::vector<std::string> corpus_files() {
    return posts_test::files_in(corpus_dir() + "/files", {".xls"});
}

std::string two(int v) {
    char b[8];
    // Pads to two digits, so 5 gives "05" and 45 stays "45"; only minutes and seconds pass through
    // here, so hours keep their own width.
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// The date text from the reference's own calendar fields (year 0 = a time of day).
std::string date_from_tuple(const Json& tuple) {
    // Reads tuple element i as an int: elements 0 to 2 make the date and 3 to 5 the time. For
    // example, [2007, 11, 6, 16, 28, 0] gives "2007/11/6 16:28:00", and a tuple shorter than six
    // elements throws from at.
    const auto f = [&](std::size_t i) { return static_cast<int>(tuple.array.at(i).number); };
    const std::string time = std::to_string(f(3)) + ":" + two(f(4)) + ":" + two(f(5));
    if (f(0) == 0) {
        return time;
    }
    std::string date =
        std::to_string(f(0)) + "/" + std::to_string(f(1)) + "/" + std::to_string(f(2));
    // Midnight drops the time part, so [2024, 1, 5, 0, 0, 0] gives "2024/1/5".
    if (f(3) == 0 && f(4) == 0 && f(5) == 0) {
        return date;
    }
    return date + " " + time;
}

// Serials 1 to 60.x of the 1900 system, which the reference leaves open: the sheet's
// own calendar with its 29 February 1900.
std::string early_1900_date(double serial) {
    // Serial 60.5 traces as day 60, which is past 31 and so "1900/2/29", plus 43200 seconds,
    // giving "1900/2/29 12:00:00". Serial 1 gives "1900/1/1".
    const int day = static_cast<int>(std::floor(serial));
    // Rounding to whole seconds keeps a fraction such as 0.4999999 of a day at 43200 seconds, so
    // it shows as 12:00:00 and not 11:59:59.
    const long seconds = std::lround((serial - day) * 86400);
    std::string date =
        day <= 31 ? "1900/1/" + std::to_string(day) : "1900/2/" + std::to_string(day - 31);
    if (seconds == 0) {
        return date;
    }
    return date + " " + std::to_string(seconds / 3600) + ":" +
           two(static_cast<int>(seconds / 60 % 60)) + ":" + two(static_cast<int>(seconds % 60));
}

// Chooses by the reference's type field. Text is recoded from UTF-8 to CP936, the encoding of the
// list's cells. Numbers go through the import's own number_text. Any type not named here, such as
// empty or blank, expects an empty cell.
std::string expected_text(const Json& cell) {
    const std::string type = cell.at("type").string;
    if (type == "text") {
        return pushdesk::utf16_to_cp936(pushdesk::utf8_to_utf16(cell.at("value").string));
    }
    if (type == "number") {
        return pushdesk::number_text(std::stod(cell.at("value").string));
    }
    if (type == "date") {
        const Json& tuple = cell.at("tuple");
        // A date without a calendar tuple is an early 1900 serial that the reference left open, so
        // it is taken from the value string.
        if (tuple.type == Json::Type::array) {
            return date_from_tuple(tuple);
        }
        return early_1900_date(std::stod(cell.at("value").string));
    }
    if (type == "bool") {
        // Any nonzero value counts as true.
        return cell.at("value").number != 0 ? "TRUE" : "FALSE";
    }
    if (type == "error") {
        return cell.at("text").string;
    }
    return {};  // empty and blank
}

// Files that must not crash but hold nothing readable: encrypted or a broken container.
const std::set<std::string> kUnreadable{"password.xls", "xor-encryption-abc.xls",
                                        "xls2csv_ole_read_MSAT_body_687.xls"};

// Cells with a currency format (found with the reference reader's format table): the
// reference gives their plain number, automation clients receive the Currency type.
bool is_currency_cell(const std::string& file, int sheet_row, int column) {
    struct Cell {
        const char* file;
        int row;
        int column;
    };
    // Rows are sheet rows with the heading as row 1, so testRVA.xls row 11 is list row 9.
    static const Cell cells[] = {{"testRVA.xls", 11, 0}, {"missingFuncs44675.xls", 2, 0}};
    for (const auto& cell : cells) {
        if (file == cell.file && sheet_row == cell.row && column == cell.column) {
            return true;
        }
    }
    return false;
}

class CorpusTest : public ::testing::TestWithParam<std::string> {};

// The tests are registered from the folder: the reference must describe exactly its files.
TEST(CorpusReference, CoversEveryFileAndOnlyTheThreeUnreadableOnesFail) {
    const std::vector<std::string> files = corpus_files();
    std::vector<std::string> described = reference().files();
    // Sorted before the comparison; the folder listing is compared as it comes, so the test passes
    // only if files_in returns its names in sorted order.
    std::sort(described.begin(), described.end());
    EXPECT_EQ(described, files);
    // Pinning the count catches a file dropped from both the folder and the reference at once,
    // which the equality above would miss.
    EXPECT_EQ(files.size(), 55U);
    std::set<std::string> failing;
    for (const std::string& file : described) {
        const Json* j = reference().of(file);
        ASSERT_NE(j, nullptr) << file;
        EXPECT_EQ(j->at("file").string, file);
        if (j->find("error") != nullptr) {
            failing.insert(file);
        }
    }
    EXPECT_EQ(failing, kUnreadable);
}

TEST_P(CorpusTest, ImportGivesTheReferenceRowsAndTexts) {
    const std::string& file = GetParam();
    SCOPED_TRACE(file);
    const Json* found = reference().of(file);
    ASSERT_NE(found, nullptr) << "no reference line for the file";
    const Json& ref = *found;
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::import_sheet(list, pump,
                           pushdesk::xls::read_workbook_file(corpus_dir() + "/files/" + file));

    // The four columns are set up even when the workbook yields nothing, so this holds before the
    // error branch.
    ASSERT_EQ(list.columns().size(), 4U);
    if (ref.find("error") != nullptr) {
        EXPECT_EQ(list.rows(), 0);
        EXPECT_EQ(list.row_count, 0);
        return;
    }
    const auto& rows = ref.at("rows").array;
    ASSERT_EQ(list.rows(), static_cast<int>(rows.size()));
    EXPECT_EQ(list.row_count, static_cast<int>(rows.size()));
    int mismatches = 0;
    // The cap is checked only between rows, so a row entered at 9 mismatches can raise the
    // reported failures to 13.
    for (std::size_t r = 0; r < rows.size() && mismatches < 10; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            const Json& cell = rows[r].array.at(c);
            // r counts list rows from 0 while the currency table uses sheet rows, hence r + 2.
            const std::string want =
                is_currency_cell(file, static_cast<int>(r) + 2, static_cast<int>(c))
                    ? pushdesk::currency_text(std::stod(cell.at("value").string))
                    : expected_text(cell);
            const std::string got = list.get_cell(static_cast<int>(r), static_cast<int>(c));
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << "row " << r + 2 << " column " << c << " ("
                              << cell.at("type").string << "): got [" << got << "] want [" << want
                              << "]";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workbooks, CorpusTest, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Drops the last four characters, the ".xls" extension, before
                             // test_name_of makes the test name.
                             return posts_test::test_name_of(
                                 info.param.substr(0, info.param.size() - 4));
                         });

}  // namespace
