// A workbook that cannot be read says why: the kind of cause and the part or limit it
// concerns. Real protected workbooks from the corpus, and small damaged packages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "posts/import.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using Kind = pushdesk::Refusal::Kind;

// Every part's root element takes this namespace, so the reader meets the roots it expects and
// fails only where a case removes or spoils a part.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Wraps a run of Relationship elements in the package relationships root; used for both the
// package-level and the workbook-level relationship parts.
std::string relationships(const std::string& body) {
    return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           body + "</Relationships>";
}

std::string relationship(const char* id, const std::string& type, const char* target) {
    return std::string("<Relationship Id=\"") + id + "\" Type=\"" + kTypes + type + "\" Target=\"" +
           target + "\"/>";
}

// An .xlsx whose parts can be left out or spoilt one at a time.
std::vector<std::uint8_t> workbook(const std::string& leave_out, const std::string& spoil = {}) {
    // The intact package: the root relationship leads to the workbook, and its sheet "S" is
    // reached through id "a". The workbook relationships also name shared strings and styles, so
    // leaving either out removes a part that is still referred to. The sheet's two cells are
    // shared-string indices 0 and 1.
    std::vector<std::pair<std::string, std::string>> parts{
        {"_rels/.rels", relationships(relationship("r", "officeDocument", "xl/workbook.xml"))},
        {"xl/workbook.xml",
         std::string("<workbook xmlns=\"") + kMain +
             R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         relationships(relationship("a", "worksheet", "worksheets/sheet1.xml") +
                       relationship("s", "sharedStrings", "sharedStrings.xml") +
                       relationship("t", "styles", "styles.xml"))},
        {"xl/worksheets/sheet1.xml",
         std::string("<worksheet xmlns=\"") + kMain +
             R"("><sheetData><row r="1"><c t="s"><v>0</v></c></row><row r="2"><c t="s"><v>1</v></c></row></sheetData></worksheet>)"},
        {"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMain +
                                     "\"><si><t>heading</t></si><si><t>post</t></si></sst>"},
        {"xl/styles.xml", std::string("<styleSheet xmlns=\"") + kMain + "\"/>"},
    };
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& part : parts) {
        // An empty leave_out matches no part name, so workbook("") keeps all six parts in order.
        if (part.first == leave_out) {
            continue;
        }
        // spoil defaults to empty, which also matches no part, so only a case that names a part
        // gets it damaged.
        if (part.first == spoil) {
            // The first end tag closes the wrong element; a part without one gets a
            // second root.
            const auto end_tag = part.second.find("</");
            if (end_tag != std::string::npos) {
                // In the sheet the first end tag is "</v>", which becomes "</xv>" and no longer
                // closes the open <v>.
                part.second.insert(end_tag + 2, "x");
            } else {
                // The styles part is one self-closing element with no end tag, so appending a
                // sibling gives the document two roots.
                part.second += "<second/>";
            }
        }
        kept.push_back(part);
    }
    return ziptest::package(kept);
}

struct Case {
    const char* name;
    std::string file_name;
    std::function<std::vector<std::uint8_t>()> bytes;  // empty: file_name is a corpus path
    Kind kind;
    // The refusal's detail only has to start with this, so text after the prefix may change
    // without breaking the case.
    std::string detail_begins;
};

fs::path corpus(const char* relative) {
    return fs::path(CORPUS_ROOT) / relative;
}

// Reads the whole file as bytes; a path that cannot be opened yields an empty vector rather than
// an error.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class Refusals : public testing::TestWithParam<Case> {};

TEST_P(Refusals, NameTheirCause) {
    const Case& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / ("pushdesk-refusal-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The file name carries each case's extension, so a plain text file can sit under an .xls name
    // and the reader must judge by content.
    const fs::path path = dir / c.file_name;
    // The bytes are made only here, so a corpus file is read only when its case runs.
    const auto bytes = c.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    pushdesk::Refusal why;
    const auto sheet = pushdesk::read_workbook(path, 4, &why);
    // The directory is removed before any assertion, since a failing ASSERT returns early and
    // would leave it behind.
    fs::remove_all(dir);
    ASSERT_FALSE(sheet) << c.name;
    // Kinds are compared as ints so a mismatch prints plain numbers, with the full message beside
    // them.
    EXPECT_EQ(static_cast<int>(why.kind), static_cast<int>(c.kind))
        << c.name << ": " << why.message();
    // If the detail is shorter than the prefix, substr returns the whole detail and the comparison
    // fails as it should.
    EXPECT_EQ(why.detail.substr(0, c.detail_begins.size()), c.detail_begins)
        << c.name << ": " << why.message();
}

const Case kCases[] = {
    {"xls with a password", "p.xls", [] { return file_bytes(corpus("corpus/files/password.xls")); },
     Kind::encrypted, "the workbook is encrypted"},
    {"xls with XOR obfuscation", "x.xls",
     [] { return file_bytes(corpus("corpus/files/xor-encryption-abc.xls")); }, Kind::encrypted,
     "the workbook is encrypted"},
    {"xlsx with a password", "p.xlsx",
     [] { return file_bytes(corpus("corpus-xlsx/files/calamine-pass_protected.xlsx")); },
     Kind::encrypted, "an encrypted workbook package"},
    {"ods with a password", "p.ods",
     [] { return file_bytes(corpus("corpus-xlsx/files/calamine-pass_protected.ods")); },
     Kind::encrypted, "the document is encrypted"},
    {"shared strings named but missing", "s.xlsx", [] { return workbook("xl/sharedStrings.xml"); },
     Kind::damaged, "part xl/sharedStrings.xml (the shared strings) is missing"},
    {"sheet named but missing", "w.xlsx", [] { return workbook("xl/worksheets/sheet1.xml"); },
     Kind::damaged, "part xl/worksheets/sheet1.xml is missing"},
    {"sheet not well formed", "m.xlsx", [] { return workbook("", "xl/worksheets/sheet1.xml"); },
     Kind::damaged, "part xl/worksheets/sheet1.xml is not well-formed XML"},
    {"styles not well formed", "t.xlsx", [] { return workbook("", "xl/styles.xml"); },
     Kind::damaged, "part xl/styles.xml is not well-formed XML"},
    {"zip without a workbook", "z.xlsx",
     [] {
         // A well-formed zip whose only entry is a text file: the container opens, but no workbook
         // is in it.
         return ziptest::package({{"a.txt", "hello"}});
     },
     Kind::not_workbook, "a zip package without"},
    {"zip cut short", "c.xlsx",
     [] {
         auto bytes = workbook("");
         // Halving the package drops its tail, where a zip keeps its central directory, so the
         // container itself is damaged.
         bytes.resize(bytes.size() / 2);
         return bytes;
     },
     Kind::damaged, "zip container"},
    {"plain text under a workbook name", "n.xls",
     [] {
         return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'};
     },
     Kind::not_workbook, "neither"},
};

// Test names may hold only letters, digits and underscores, so "zip cut short" becomes
// "zip_cut_short".
INSTANTIATE_TEST_SUITE_P(Table, Refusals, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(Refusals, UnreadableFileGivesTheSystemsMessage) {
    // A process running as root opens the file despite its permissions, so the refusal could not
    // occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads a file without read permission";
    }
    const fs::path dir =
        fs::temp_directory_path() / ("pushdesk-unreadable-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "u.xlsx";
    std::ofstream(path) << "PK";
    fs::permissions(path, fs::perms::none);
    pushdesk::Refusal why;
    EXPECT_FALSE(pushdesk::read_workbook(path, 4, &why));
    // Removing a file needs write permission on the directory only, so the unreadable file still
    // goes.
    fs::remove_all(dir);
    EXPECT_EQ(why.kind, Kind::unreadable) << why.message();
    // The detail is exactly the system's text for the failed open, not wording of the reader's
    // own.
    EXPECT_EQ(why.detail, "Permission denied");
}

}  // namespace
