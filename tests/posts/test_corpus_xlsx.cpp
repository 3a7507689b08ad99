// Real .xlsx, .ods and CSV files against an independent reading of their cells. Texts,
// booleans and errors are compared as given; numbers and dates come raw with their
// format, and the import's one formatter makes the expected text from them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "json_lines.h"
#include "posts/cell_text.h"
#include "posts/import.h"
#include "posts/xlsx_reader.h"
#include "text/codepage.h"

namespace {

using posts_test::Json;

// The xlsx corpus root, fixed at build time: workbooks sit under files, and the CSV files with
// their own reference sit under csv.
const std::string kCorpus = XLSX_CORPUS_DIR;

posts_test::Reference& workbooks() {
    // Read once on first use; each reference is a separate function-local static, so workbook
    // lines and CSV lines are never mixed.
    static posts_test::Reference ref(kCorpus + "/expected.jsonl");
    return ref;
}

posts_test::Reference& csv_files() {
    static posts_test::Reference ref(kCorpus + "/csv/expected.jsonl");
    return ref;
}

std::vector<std::string> workbook_files() {
    // The .xlsx, .xlsm and .ods files share one reference and one suite; CSV files are listed
    // separately.
    return posts_test::files_in(kCorpus + "/files", {".xlsx", ".xlsm", ".ods"});
}

std::vector<std::string> csv_names() {
    return posts_test::files_in(kCorpus + "/csv", {".csv"});
}

// The reference line of a file the tests were registered with.
const Json& reference_of(posts_test::Reference& reference, const std::string& file) {
    // A missing line throws instead of asserting, so that the function can return a reference;
    // gtest records the exception as a failure of the running test.
    const Json* found = reference.of(file);
    if (found == nullptr) {
        throw std::runtime_error("no reference line for " + file);
    }
    return *found;
}

std::string cp936_of(const std::string& utf8) {
    return pushdesk::utf16_to_cp936(pushdesk::utf8_to_utf16(utf8));
}

// The text the import must show for a raw `cells` entry: [type, value, format, extras].
std::string expected_raw(const Json& cell, bool date_1904) {
    const std::string& type = cell.array.at(0).string;
    const Json& value = cell.array.at(1);
    pushdesk::CellValue v;
    v.kind = pushdesk::CellKind::number;
    if (type == "d") {
        // A "d" cell holds an ISO date text. iso_serial turns it into a serial in the workbook's
        // date system, and when it cannot, the cell is expected to be empty.
        const auto serial = pushdesk::xlsx::iso_serial(value.string, date_1904);
        if (!serial) {
            return {};
        }
        v.number = *serial;
        v.style = pushdesk::NumberStyle::date;
        return pushdesk::cell_text(v, date_1904);
    }
    v.number = value.number;
    // The fourth element is optional; without it, or without a numFmtId in it, the format code in
    // element 2 decides the style.
    const Json* extras = cell.array.size() > 3 ? &cell.array[3] : nullptr;
    const Json* id = extras != nullptr ? extras->find("numFmtId") : nullptr;
    const bool redefined = extras != nullptr && extras->find("redefined_builtin") != nullptr;
    // A built-in id is used only while the workbook has not given that id a format code of its
    // own; a redefined id falls back to parsing the stored code.
    v.style = id != nullptr && !redefined
                  ? pushdesk::builtin_format_style(static_cast<int>(id->number))
                  : pushdesk::number_format_style(pushdesk::utf8_to_utf16(cell.array.at(2).string));
    return pushdesk::cell_text(v, date_1904);
}

class XlsxCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(XlsxCorpus, ImportGivesTheReferenceRows) {
    const std::string& file = GetParam();
    SCOPED_TRACE(file);
    const Json& ref = reference_of(workbooks(), file);
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    // Timed from before the import, so the error branch can tell a prompt refusal from one reached
    // only after expanding the file.
    const auto started = std::chrono::steady_clock::now();
    pushdesk::import_posts_from(list, pump, kCorpus + "/files/" + file);
    ASSERT_EQ(list.columns().size(), 4U);
    if (ref.find("error") != nullptr) {
        EXPECT_EQ(list.rows(), 0);
        // Quickly, not merely eventually: a bomb must be refused, not worked through.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        return;
    }
    const Json* date1904 = ref.find("date1904");
    // type-me.xlsx says date1904="1" in its workbookPr; the reference missed it (its
    // LibreOffice texts agree with the 1904 reading).
    const bool date_1904 =
        (date1904 != nullptr && date1904->boolean) || file == "readxl-type-me.xlsx";
    const auto& rows = ref.at("rows").array;
    const auto& cells = ref.at("cells").array;
    ASSERT_EQ(list.rows(), static_cast<int>(rows.size()));
    int mismatches = 0;
    // As in the .xls suite, the cap is checked between rows, so up to 13 failures can be reported.
    for (std::size_t r = 0; r < rows.size() && mismatches < 10; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            const Json& text = rows[r].array.at(c);
            // A string entry in rows is the text as given; any other entry sends the comparison to
            // the raw entry at the same position in cells.
            const std::string want = text.type == Json::Type::string
                                         ? cp936_of(text.string)
                                         : expected_raw(cells[r].array.at(c), date_1904);
            const std::string got = list.get_cell(static_cast<int>(r), static_cast<int>(c));
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << "sheet row " << r + 2 << " column " << c << ": got [" << got
                              << "] want [" << want << "]";
            }
        }
    }
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    // The whole file name, extension included, goes to test_name_of, unlike the .xls suite which
    // strips it.
    return posts_test::test_name_of(info.param);
}

INSTANTIATE_TEST_SUITE_P(Files, XlsxCorpus, ::testing::ValuesIn(workbook_files()), param_name);

// The tests are registered from the folders: each reference must describe exactly their
// files, and every line must parse.
TEST(XlsxCorpusReference, HoldsTheWorkbooksItDescribes) {
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(workbooks().files()), workbook_files());
    EXPECT_EQ(sorted(csv_files().files()), csv_names());
    // Pinned counts catch a file removed from both a folder and its reference together.
    EXPECT_EQ(workbook_files().size(), 112U);
    EXPECT_EQ(csv_names().size(), 6U);
    for (auto* reference : {&workbooks(), &csv_files()}) {
        for (const std::string& file : reference->files()) {
            const Json* j = reference->of(file);
            ASSERT_NE(j, nullptr) << file;
            EXPECT_EQ(j->at("file").string, file);
        }
    }
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A one-shot digest: for SHA-256, length comes back as 32, and the loop turns that into 64
    // lowercase hex digits.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

class CsvCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(CsvCorpus, ImportGivesTheReferenceRows) {
    const std::string& file = GetParam();
    SCOPED_TRACE(file);
    const Json& ref = reference_of(csv_files(), file);
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::import_posts_from(list, pump, kCorpus + "/csv/" + file);
    // With row 1 as the heading, a stop_row of 5 leaves rows 2 to 4, which is three posts; the
    // subtraction reads stop_row as the first sheet row not taken as a post.
    const int posts = static_cast<int>(ref.at("stop_row").number) - 2;
    ASSERT_EQ(list.rows(), posts);
    // Files whose rows the reference does not spell out are compared by digest. Each cell is
    // recoded back to UTF-8, cells in a row are separated by 0x1F, each row ends with 0x1E, and
    // the SHA-256 of the whole must match.
    if (const Json* digest = ref.find("rows_sha256")) {
        std::string joined;
        for (int r = 0; r < list.rows(); ++r) {
            for (int c = 0; c < 4; ++c) {
                if (c > 0) {
                    joined += "\x1F";
                }
                joined += pushdesk::utf16_to_utf8(pushdesk::cp936_to_utf16(list.get_cell(r, c)));
            }
            joined += "\x1E";
        }
        EXPECT_EQ(sha256_hex(joined), digest->string);
        return;
    }
    const auto& rows = ref.at("rows").array;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            const auto& fields = rows[r].array;
            // A line with fewer than four fields expects the missing columns to be empty.
            const std::string want = c < fields.size() ? cp936_of(fields[c].string) : "";
            EXPECT_EQ(list.get_cell(static_cast<int>(r), static_cast<int>(c)), want)
                << "line " << r + 2 << " field " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CsvCorpus, ::testing::ValuesIn(csv_names()), param_name);

}  // namespace
