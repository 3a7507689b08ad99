// Real .xlsx, .ods and CSV files against an independent reading of their cells. Texts,
// booleans and errors are compared as given; numbers and dates come raw with their
// format, and the import's one formatter makes the expected text from them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>

#include "json_lines.h"
#include "posts/cell_text.h"
#include "posts/import.h"
#include "posts/xlsx_reader.h"
#include "text/codepage.h"

namespace {

using posts_test::Json;

// The corpus root comes from the XLSX_CORPUS_DIR macro; reference files, workbooks and CSV files
// are all looked up beneath it.
const std::string kCorpus = XLSX_CORPUS_DIR;

// Parses one JSON value per non-empty line. A file that cannot be opened yields an empty list,
// while a malformed line throws from JsonParser.
std::vector<Json> load(const std::string& file) {
    std::ifstream in(file);
    std::vector<Json> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            out.push_back(posts_test::JsonParser(line).parse());
        }
    }
    return out;
}

const std::vector<Json>& workbooks() {
    // The function-local static parses the reference once, on first call, and keeps it for the
    // process. INSTANTIATE_TEST_SUITE_P calls this during test registration, so the file is read
    // even when no corpus test is selected.
    static const std::vector<Json> ref = load(kCorpus + "/expected.jsonl");
    return ref;
}

const std::vector<Json>& csv_files() {
    static const std::vector<Json> ref = load(kCorpus + "/csv/expected.jsonl");
    return ref;
}

// The import's cells are compared as CP936 bytes, so UTF-8 reference text is brought into the same
// encoding by way of UTF-16.
std::string cp936_of(const std::string& utf8) {
    return pushdesk::utf16_to_cp936(pushdesk::utf8_to_utf16(utf8));
}

// The text the import must show for a raw `cells` entry: [type, value, format, extras].
std::string expected_raw(const Json& cell, bool date_1904) {
    const std::string& type = cell.array.at(0).string;
    const Json& value = cell.array.at(1);
    pushdesk::CellValue v;
    v.kind = pushdesk::CellKind::number;
    // A "d" entry holds a date text, which becomes a serial under the workbook's date system and
    // is then shown with the date style. A date that cannot be converted expects an empty cell.
    if (type == "d") {
        const auto serial = pushdesk::xlsx::iso_serial(value.string, date_1904);
        if (!serial) {
            return {};
        }
        v.number = *serial;
        v.style = pushdesk::NumberStyle::date;
        return pushdesk::cell_text(v, date_1904);
    }
    v.number = value.number;
    // The fourth element, an object of extras, is optional.
    const Json* extras = cell.array.size() > 3 ? &cell.array[3] : nullptr;
    const Json* id = extras != nullptr ? extras->find("numFmtId") : nullptr;
    // The built-in style for numFmtId is used unless the reference marks that id as redefined. In
    // that case, and when no id is given, the format code in element 2 decides the style.
    const bool redefined = extras != nullptr && extras->find("redefined_builtin") != nullptr;
    v.style = id != nullptr && !redefined
                  ? pushdesk::builtin_format_style(static_cast<int>(id->number))
                  : pushdesk::number_format_style(pushdesk::utf8_to_utf16(cell.array.at(2).string));
    return pushdesk::cell_text(v, date_1904);
}

class XlsxCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(XlsxCorpus, ImportGivesTheReferenceRows) {
    const Json& ref = workbooks().at(GetParam());
    const std::string file = ref.at("file").string;
    SCOPED_TRACE(file);
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    const auto started = std::chrono::steady_clock::now();
    pushdesk::import_posts_from(list, pump, kCorpus + "/files/" + file);
    // Four columns are expected from every import, even for files the reference marks as refused.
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
    // Checking stops after ten mismatching cells so that one broken workbook does not flood the
    // output; the row in progress is still finished.
    for (std::size_t r = 0; r < rows.size() && mismatches < 10; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            const Json& text = rows[r].array.at(c);
            // A JSON string in the reference row is the cell's shown text. Any other type means
            // the text must be made from the raw entry at the same position in `cells`.
            const std::string want = text.type == Json::Type::string
                                         ? cp936_of(text.string)
                                         : expected_raw(cells[r].array.at(c), date_1904);
            const std::string got = list.get_cell(static_cast<int>(r), static_cast<int>(c));
            if (got != want) {
                ++mismatches;
                // The row is reported as r + 2, the same offset the CSV test takes off stop_row to
                // count posts.
                ADD_FAILURE() << "sheet row " << r + 2 << " column " << c << ": got [" << got
                              << "] want [" << want << "]";
            }
        }
    }
}

// Test parameter names may hold only letters, digits and underscores, so every other byte becomes
// '_', including each byte of a multi-byte UTF-8 name.
std::string param_name(const std::string& file) {
    std::string name = file;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, XlsxCorpus, ::testing::Range<std::size_t>(0, workbooks().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return param_name(workbooks().at(info.param).at("file").string);
                         });

TEST(XlsxCorpusReference, HoldsTheWorkbooksItDescribes) {
    // These counts are pinned so that a reference that loses lines fails here, instead of quietly
    // registering fewer parameterised tests.
    EXPECT_EQ(workbooks().size(), 112U);
    EXPECT_EQ(csv_files().size(), 6U);
}

// Hashes with OpenSSL's one-shot EVP_Digest and writes the digest as lowercase hex, two characters
// per byte, which is 64 characters for SHA-256.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

class CsvCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CsvCorpus, ImportGivesTheReferenceRows) {
    const Json& ref = csv_files().at(GetParam());
    const std::string file = ref.at("file").string;
    SCOPED_TRACE(file);
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::import_posts_from(list, pump, kCorpus + "/csv/" + file);
    // stop_row minus 2 posts are expected; for example, a stop_row of 12 means ten posts.
    const int posts = static_cast<int>(ref.at("stop_row").number) - 2;
    ASSERT_EQ(list.rows(), posts);
    // When a digest is given, rows are checked as a whole: each cell is converted back to UTF-8,
    // with 0x1F between fields and 0x1E after every row. The SHA-256 of that text must equal the
    // reference's.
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
            // Fields missing from a shorter reference row must be empty in the import.
            const std::string want = c < fields.size() ? cp936_of(fields[c].string) : "";
            EXPECT_EQ(list.get_cell(static_cast<int>(r), static_cast<int>(c)), want)
                << "line " << r + 2 << " field " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CsvCorpus, ::testing::Range<std::size_t>(0, csv_files().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return param_name(csv_files().at(info.param).at("file").string);
                         });

}  // namespace
