// Small files that expand: each is imported in a child process, as the window would
// import it, and must give the right rows or a refusal that names its cause, within a
// memory budget. The child runs under an address-space limit (outside AddressSanitizer,
// which reserves far more than that for itself), so a regression ends the child with
// bad_alloc rather than taking the machine's memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../sanitizers.h"
#include "posts/import.h"
#include "posts/limits.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
// Under AddressSanitizer every byte costs several times more: the shapes whose size is
// not what passes a limit are made smaller there.
#ifdef PUSHDESK_ASAN
constexpr std::size_t kShrink = 4;
#else
// kShrink divides the sizes of the attribute case, the 20 MB cell-text case and the large CSV
// case. At 1, every case runs at full size.
constexpr std::size_t kShrink = 1;
#endif
using Bytes = std::vector<std::uint8_t>;

// The SpreadsheetML namespace, used on both the workbook root and the worksheet root.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rels(const std::string& body) {
    return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           body + "</Relationships>";
}

// A one-sheet .xlsx; `strings` is the shared-string part, or empty for none, and
// `name_strings` names it in the workbook's relationships even when it is not there.
Bytes xlsx(const std::string& sheet_data, const std::string& strings = {},
           bool name_strings = false, const std::string& sheet_attributes = {}) {
    // The sheet's relationship Id "a" is the r:id that the workbook's single sheet points at.
    std::string workbook_rels = std::string("<Relationship Id=\"a\" Type=\"") + kRelTypes +
                                "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // With name_strings set and no strings, the relationship names sharedStrings.xml while the zip
    // holds no such part, which is what the "named but missing" case builds.
    if (!strings.empty() || name_strings) {
        workbook_rels += std::string("<Relationship Id=\"s\" Type=\"") + kRelTypes +
                         "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    // sheet_attributes go straight into the worksheet start tag after its namespace, so the text
    // must begin with a space.
    std::vector<std::pair<std::string, std::string>> parts{
        {"_rels/.rels", rels(std::string("<Relationship Id=\"r\" Type=\"") + kRelTypes +
                             "officeDocument\" Target=\"xl/workbook.xml\"/>")},
        {"xl/workbook.xml",
         std::string("<workbook xmlns=\"") + kMain +
             R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", rels(workbook_rels)},
        {"xl/worksheets/sheet1.xml", std::string("<worksheet xmlns=\"") + kMain + "\"" +
                                         sheet_attributes + "><sheetData>" + sheet_data +
                                         "</sheetData></worksheet>"},
    };
    if (!strings.empty()) {
        parts.emplace_back("xl/sharedStrings.xml",
                           std::string("<sst xmlns=\"") + kMain + "\">" + strings + "</sst>");
    }
    // ziptest::package turns the name and content pairs into the zip's bytes.
    return ziptest::package(parts);
}

std::string inline_row(int row, const std::string& text, const std::string& extra = {}) {
    const std::string n = std::to_string(row);
    // text and extra are inserted as written, without escaping, so a bare '&' reaches the XML
    // unchanged; extra lands inside the c start tag and needs a leading space.
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"" + extra + "><is><t>" + text +
           "</t></is></c></row>";
}

// A heading and two posts, around `inside` (placed in the second post's row).
std::string two_posts(const std::string& extra = {}) {
    // One heading row and two post rows, so a file read whole gives "rows 2".
    return inline_row(1, "heading") + inline_row(2, "first post", extra) +
           inline_row(3, "second post");
}

Bytes ods(const std::string& table_rows) {
    // The heading row comes first, so a case's table_rows begin at the first post.
    const std::string content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="S">)" +
        std::string(
            "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>"
            "heading</text:p></table:table-cell></table:table-row>") +
        table_rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    return ziptest::package(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    // Reserving piece.size() times times up front lets 200,000 pieces be appended without repeated
    // regrowth.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// file_name is the name written to the temporary folder and read back, and make builds the file's
// bytes in memory.
struct Hostile {
    const char* name;
    const char* file_name;
    std::function<Bytes()> make;
    // "rows N" for a workbook that must be read whole, or "refused <kind>" with the
    // start of the reason.
    std::string expected;
};

// Maps a refusal kind to the word used in the expected texts; the "?" after the switch covers a
// value outside the named kinds.
std::string kind_name(pushdesk::Refusal::Kind kind) {
    switch (kind) {
        case pushdesk::Refusal::Kind::none:
            return "none";
        case pushdesk::Refusal::Kind::unreadable:
            return "unreadable";
        case pushdesk::Refusal::Kind::not_workbook:
            return "not_workbook";
        case pushdesk::Refusal::Kind::encrypted:
            return "encrypted";
        case pushdesk::Refusal::Kind::damaged:
            return "damaged";
        case pushdesk::Refusal::Kind::limit:
            return "limit";
    }
    return "?";
}

// peak_kb comes from the child's ru_maxrss, which is in kilobytes on Linux; status is the raw wait
// status, read with WIFEXITED and WEXITSTATUS.
struct ChildResult {
    std::string outcome;
    long peak_kb = 0;
    int status = 0;
};

// Runs `work` in a child and gives what it wrote, its exit status and its peak memory.
ChildResult in_child(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return {"pipe failed"};
    }
    // The child closes the read end, takes the address-space limit, runs work and leaves with
    // _exit: 0 when all output was written, 3 otherwise. No exit handlers or test teardown run in
    // the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
#ifndef PUSHDESK_ASAN
        // 4ULL << 30 is 4 GiB, set as both the soft and the hard limit, so the child cannot raise
        // it again.
        const rlimit limit{4ULL << 30, 4ULL << 30};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        const std::string out = work();
        const ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    // The parent closes its write end before reading, or read would never see end of file. It
    // reads to the end before waiting, so the child is not left blocked on a full pipe.
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    ChildResult result;
    // wait4 both reaps the child and fills usage, which is where the peak memory figure comes
    // from.
    rusage usage{};
    ::wait4(pid, &result.status, 0, &usage);
    result.outcome = out;
    result.peak_kb = usage.ru_maxrss;
    return result;
}

class HostileFiles : public testing::TestWithParam<Hostile> {};

TEST_P(HostileFiles, AreReadOrRefusedWithinTheBudget) {
    const Hostile& c = GetParam();
    // The folder name carries the process id, so test processes running side by side do not share
    // files.
    const fs::path dir =
        fs::temp_directory_path() / ("pushdesk-hostile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / c.file_name;
    std::uint64_t file_size = 0;
    {
        // The bytes vector and the ofstream temporary both end inside this block, so the memory is
        // freed and the file is closed and complete before either child is forked.
        const Bytes bytes = c.make();
        file_size = bytes.size();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A child that only goes through the same fork and limit. Its peak is the baseline subtracted
    // below, leaving what the import itself added.
    const ChildResult idle = in_child([] { return std::string("idle"); });
    const ChildResult run = in_child([&] {
        pushdesk::Refusal why;
        // A null sheet means a refusal with why filled in; the outcome then carries its kind and
        // detail, such as "refused limit cell text".
        auto sheet = pushdesk::read_workbook(path, 4, &why);
        if (!sheet) {
            return "refused " + kind_name(why.kind) + " " + why.detail;
        }
        pushdesk::PostList list;
        pushdesk::NullEventPump pump;
        pushdesk::import_sheet(list, pump, std::move(sheet));
        return "rows " + std::to_string(list.rows());
    });
    // Removed before the assertions, since a failed ASSERT returns from the test and would leave
    // the folder behind.
    fs::remove_all(dir);

    // An uncaught bad_alloc or a signal ends the child abnormally, and a short write exits with 3;
    // any of these fails here.
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << c.name << ": the child ended abnormally (status " << run.status << ")";
    // Only the start of the outcome is compared, so a refusal may carry further detail after the
    // words a case expects.
    EXPECT_EQ(run.outcome.substr(0, c.expected.size()), c.expected)
        << c.name << ": " << run.outcome;
    // The budget: a fixed allowance and a small multiple of the file.
    long budget_kb = static_cast<long>((pushdesk::kCellTextAllowance + 4 * file_size) >> 10);
#ifdef PUSHDESK_ASAN
    budget_kb = budget_kb * 2 + (512 << 10);  // shadow memory, redzones and quarantine
#endif
    // Measured against the idle child, so memory the test process already held before the fork is
    // not counted against the import.
    EXPECT_LT(run.peak_kb - idle.peak_kb, budget_kb)
        << c.name << ": peak " << (run.peak_kb >> 10) << " MB for a file of " << file_size
        << " bytes";
}

// Each make runs in the parent, once per test; only the bytes written to disk reach the child.
const Hostile kCases[] = {
    {"ods repeated cells of spaces", "spaces.ods",
     [] {
         // 1,000,000 repeated rows of 4 repeated cells, each holding an x and eight runs of 65,535
         // spaces, would make 4,000,000 cells of 524,281 characters each if expanded.
         return ods(
             R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell table:number-columns-repeated="4" office:value-type="string"><text:p>x)" +
             repeat(R"(<text:s text:c="65535"/>)", 8) +
             "</text:p></table:table-cell></table:table-row>");
     },
     "refused limit cell text"},
    {"ods repeated cell of long text", "long.ods",
     [] {
         // One 2 MiB string value repeated over 1,000,000 rows would expand to 2 TiB of cell text.
         return ods(
             R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell office:value-type="string" office:string-value=")" +
             std::string(2 << 20, 'a') + R"("/></table:table-row>)");
     },
     "refused limit cell text"},
    {"ods string value past one cell's limit", "huge-value.ods",
     [] {
         // 40 MiB stored literally in a single cell; nothing is repeated, so the expected refusal
         // is the limit for one cell's text.
         return ods(
             R"(<table:table-row><table:table-cell office:value-type="string" office:string-value=")" +
             std::string(40 << 20, 'a') + R"("/></table:table-row>)");
     },
     "refused limit text of one cell"},
    {"xlsx one shared string in every cell", "shared.xlsx",
     [] {
         // 59,999 rows of two cells each point at shared string 0, which is 4 MiB long; copied
         // into every cell, that would be about 500 GB.
         std::string rows = inline_row(1, "heading");
         for (int r = 2; r <= 60000; ++r) {
             rows += "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
         }
         return xlsx(rows, "<si><t>" + std::string(4 << 20, 'a') + "</t></si>");
     },
     "refused limit cell text"},
    {"xlsx shared strings named but missing", "no-strings.xlsx",
     [] { return xlsx(inline_row(1, "heading") + "<row><c t=\"s\"><v>0</v></c></row>", {}, true); },
     "refused damaged part xl/sharedStrings.xml"},
    {"xlsx 64 MB attribute value", "attribute.xlsx",
     [] { return xlsx(two_posts(" x=\"" + std::string((64 << 20) / kShrink, 'v') + "\"")); },
     "rows 2"},
    {"xlsx 20 MB text in a cell", "text.xlsx",
     [] {
         // A cell text this long is still a post, so the heading, it and "after" give two rows.
         return xlsx(inline_row(1, "heading") +
                     inline_row(2, std::string((20 << 20) / kShrink, 't')) +
                     inline_row(3, "after"));
     },
     "rows 2"},
    {"xlsx start tag with 80,000 attributes", "attributes.xlsx",
     [] {
         // 80,000 distinct attributes, a0 to a79999, on the first post's cell start tag.
         std::string extra;
         for (int i = 0; i < 80000; ++i) {
             extra += " a" + std::to_string(i) + "=\"1\"";
         }
         return xlsx(two_posts(extra));
     },
     "rows 2"},
    {"xlsx 50,000 namespace declarations", "namespaces.xlsx",
     [] {
         // Each declaration is also used by an attribute in its own prefix, pN:a, so all 50,000
         // namespaces are live on the worksheet start tag.
         std::string declarations;
         for (int i = 0; i < 50000; ++i) {
             const std::string n = std::to_string(i);
             declarations += " xmlns:p" + n + "=\"urn:" + n + "\" p" + n + ":a=\"1\"";
         }
         return xlsx(two_posts(), {}, false, declarations);
     },
     "rows 2"},
    {"xlsx long run of ampersands", "ampersands.xlsx",
     [] { return xlsx(inline_row(1, "heading") + inline_row(2, std::string(8 << 20, '&'))); },
     "refused damaged part xl/worksheets/sheet1.xml"},
    {"xlsx deep nesting", "nesting.xlsx",
     [] {
         // 200,000 nested x elements lie between the heading and row 2; the row after them must
         // still be read, giving one post.
         return xlsx(inline_row(1, "heading") + repeat("<x>", 200000) + repeat("</x>", 200000) +
                     inline_row(2, "post"));
     },
     "rows 1"},
    {"csv of invalid GB18030", "invalid.csv",
     [] {
         // 100,000 lines of 80 0xFF bytes under a plain heading; the expected refusal is the limit
         // on text kept.
         std::string text = "heading\n";
         for (int r = 0; r < 100000; ++r) {
             text += std::string(80, '\xFF') + "\n";
         }
         return text_bytes(text);
     },
     "refused limit text kept"},
    {"csv of 32 MB", "large.csv",
     [] {
         std::string text = "\xE6\xA0\x87\xE9\xA2\x98\n";  // a heading in UTF-8
         // 200,000 lines, or 50,000 under AddressSanitizer, each made of 50 copies of a six-byte
         // UTF-8 piece, a comma and the line number; every line must come through as a post.
         for (std::size_t r = 0; r < 200000 / kShrink; ++r) {
             text += repeat("\xE5\x86\x85\xE5\xAE\xB9", 50) + "," + std::to_string(r) + "\n";
         }
         return text_bytes(text);
     },
     "rows " + std::to_string(200000 / kShrink)},
};

// A machine may have less memory than the limits allow: a reader that cannot allocate
// refuses the workbook instead of ending the program.
TEST(HostileFiles, AllocationFailureIsARefusal) {
#ifdef PUSHDESK_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    const fs::path dir = fs::temp_directory_path() / ("pushdesk-oom-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "large.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << "heading\n";
        // 60 six-byte pieces plus a newline make 361 bytes a line, and 200,000 lines make the 72
        // MB file that the limit below cannot hold.
        const std::string line = repeat("\xE5\x86\x85\xE5\xAE\xB9", 60) + "\n";
        for (int r = 0; r < 200000; ++r) {
            out << line;
        }
    }
    const ChildResult run = in_child([&] {
        // 48 MB of address space beyond what the process holds already: far less than
        // the 72 MB file's text needs.
        long pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages, taken here as
        // 4096 bytes each, so the limit is the current size plus 48 MiB.
        std::ifstream("/proc/self/statm") >> pages;
        const rlimit limit{static_cast<rlim_t>(pages) * 4096 + (48 << 20),
                           static_cast<rlim_t>(pages) * 4096 + (48 << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
        pushdesk::Refusal why;
        const auto sheet = pushdesk::read_workbook(path, 4, &why);
        // Only the outcome text leaves the child, so a refusal of any other kind or wording fails
        // the exact comparison below.
        return sheet ? std::string("read") : "refused " + kind_name(why.kind) + " " + why.detail;
    });
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "the child ended abnormally (status " << run.status << ")";
    // The exact text shows that the allocation failure is caught and reported as a limit refusal
    // instead of ending the child.
    EXPECT_EQ(run.outcome, "refused limit memory: the system refused an allocation");
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Hostile>& info) {
                             // gtest names allow only letters, digits and underscores, so every
                             // other character becomes an underscore: "xlsx 64 MB attribute value"
                             // gives xlsx_64_MB_attribute_value.
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 name += (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                                 (ch >= '0' && ch <= '9')
                                             ? ch
                                             : '_';
                             }
                             return name;
                         });

}  // namespace
