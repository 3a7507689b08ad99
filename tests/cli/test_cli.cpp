// `pushdesk check | run | history` as processes, against the relay simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "../sanitizers.h"
#include "biff_writer.h"
#include "cli_test_support.h"
#include "http/encoding.h"
#include "journal/journal.h"
#include "relay_sim.h"
#include "settings/ini.h"
#include "settings/settings_file.h"
#include "text/text_rules.h"
#include "zip_writer.h"

namespace pushdesk::clitest {
namespace {

using namespace std::chrono_literals;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::vector<journal::Record> journal_records(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    auto j = journal::Journal::open(path, nullptr, true);
    return j ? j->records() : std::vector<journal::Record>{};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A one-sheet .xlsx of `sheet_data` rows; `strings` is the shared-string part's items (no
// part when empty), and `name_strings` names the part even when it is not there.
std::vector<std::uint8_t> xlsx(const std::string& sheet_data, const std::string& strings,
                               bool name_strings = false) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string types =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const auto rels = [](const std::string& body) {
        return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
               body + "</Relationships>";
    };
    std::string book_rels =
        "<Relationship Id=\"a\" Type=\"" + types + "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    if (!strings.empty() || name_strings) {
        book_rels += "<Relationship Id=\"s\" Type=\"" + types +
                     "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    std::vector<std::pair<std::string, std::string>> parts{
        {"_rels/.rels", rels("<Relationship Id=\"r\" Type=\"" + types +
                             "officeDocument\" Target=\"xl/workbook.xml\"/>")},
        {"xl/workbook.xml",
         "<workbook xmlns=\"" + main +
             R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", rels(book_rels)},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + main + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>"},
    };
    if (!strings.empty()) {
        parts.emplace_back("xl/sharedStrings.xml",
                           "<sst xmlns=\"" + main + "\">" + strings + "</sst>");
    }
    return ziptest::package(parts);
}

// Three posts, one of each kind.
const std::vector<std::vector<std::string>> three_kinds = {
    {"第一条", "hello", "", ""},
    {"带图", "", "http://127.0.0.1:9/a.png", ""},
    {repeat("长", 141), "", "", ""},
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        relaysim::Options options;
        options.port = 0;
        options.accounts["demo"] = "demo123";
        sim = std::make_unique<relaysim::RelaySim>(options);
        ASSERT_NE(sim->start(), 0);
        box = std::make_unique<Sandbox>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        write_settings(box->program_dir, "demo", "demo123", "12", "1");
        workbook = box->program_dir / "讯桥发帖.xls";
        write_workbook(workbook, three_kinds);
    }

    std::vector<std::string> env(const std::string& step_ms = "1") const {
        return {"PUSHDESK_TEST_SERVICE_HOST=" + sim->host(),
                "PUSHDESK_TEST_PROGRAM_DIR=" + box->program_dir.string(),
                "PUSHDESK_TEST_STEP_MS=" + step_ms};
    }
    Finished cli(const std::vector<std::string>& args) const {
        return run(CLI_DRIVER, args, env());
    }

    std::unique_ptr<relaysim::RelaySim> sim;
    std::unique_ptr<Sandbox> box;
    fs::path workbook;
};

TEST_F(CliTest, CheckShowsEachRowAndExitsZeroWhenNothingNeedsFixing) {
    const auto f = cli({"check", "--interval", "5"});
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    // Row, kind, bytes, long-post lines, planned time.
    EXPECT_TRUE(
        std::regex_search(f.out, std::regex(R"(\n +2 +text +11 +- +\d{4}-\d\d-\d\d \d\d:\d\d\n)")))
        << f.out;
    EXPECT_TRUE(std::regex_search(f.out, std::regex(R"(\n +3 +picture +4 +- )"))) << f.out;
    EXPECT_TRUE(std::regex_search(f.out, std::regex(R"(\n +4 +long +282 +8 )"))) << f.out;
    EXPECT_NE(f.out.find("3 rows, 0 warnings"), std::string::npos) << f.out;
    EXPECT_TRUE(sim->service_exchanges().empty()) << "check sends nothing";

    // Planned times are the interval apart.
    const auto json = cli({"check", "--interval", "5", "--json"});
    EXPECT_EQ(json.exit_code, 0);
    std::smatch m;
    std::vector<std::string> minutes;
    std::string rest = json.out;
    const std::regex planned(R"("planned": "\d{4}-\d\d-\d\dT(\d\d):(\d\d))");
    while (std::regex_search(rest, m, planned)) {
        minutes.push_back(m[1].str() + ":" + m[2].str());
        rest = m.suffix();
    }
    ASSERT_EQ(minutes.size(), 3u) << json.out;
    auto to_min = [](const std::string& hm) {
        return std::stoi(hm.substr(0, 2)) * 60 + std::stoi(hm.substr(3));
    };
    EXPECT_EQ((to_min(minutes[1]) - to_min(minutes[0]) + 1440) % 1440, 5);
    EXPECT_EQ((to_min(minutes[2]) - to_min(minutes[1]) + 1440) % 1440, 5);
}

TEST_F(CliTest, CheckWarnsAboutWhatNeedsFixing) {
    const fs::path book = box->root / "bad.xls";
    write_workbook(book, {
                             {"fine", "", "", ""},                         // row 2
                             {"pic", "", "ftp://example.com/a.png", ""},   // row 3
                             {"fine", "", "", ""},                         // row 4: as row 2
                             {"　 ", "", "http://example.com/b.png", ""},  // row 5: no text
                             {"bell\x07", "", "", ""},                     // row 6
                         });
    const auto f = cli({"check", book.string()});
    EXPECT_EQ(f.exit_code, 1) << f.out << f.err;
    for (const char* warning :
         {"row 3: picture address is not an http(s) address", "row 4: same as row 2",
          "row 5: empty text", "row 6: characters that cannot be sent"}) {
        EXPECT_NE(f.out.find(warning), std::string::npos) << warning << "\n" << f.out;
    }
    EXPECT_NE(f.out.find("5 rows, 4 warnings"), std::string::npos) << f.out;

    const auto missing = cli({"check", (box->root / "none.xls").string()});
    EXPECT_EQ(missing.exit_code, 66);
    EXPECT_NE(missing.err.find("no workbook"), std::string::npos) << missing.err;
}

// The listing byte for byte at a fixed instant in UTC: scripts read this format.
TEST_F(CliTest, CheckListingIsExact) {
    const fs::path book = box->root / "exact.xls";
    write_workbook(book, {
                             {"fine", "", "", ""},
                             {"pic", "", "ftp://x/a.png", ""},
                             {"fine", "", "", ""},
                             {repeat("长", 141), "", "", ""},
                         });
    const fs::path empty = box->root / "empty.xls";
    write_workbook(empty, {});
    const std::string book_json = "\"" + fs::absolute(book).string() + "\"";
    const std::string empty_json = "\"" + fs::absolute(empty).string() + "\"";
    ASSERT_EQ(book_json.find_first_of("\\\n", 1), std::string::npos) << "a path to quote as it is";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"table",
         {"check", book.string(), "--interval", "5"},
         1,
         "  row  kind     bytes  lines  planned\n"
         "    2  text         4      -  2024-01-02 03:04\n"
         "    3  picture      3      -  2024-01-02 03:09\n"
         "    4  text         4      -  2024-01-02 03:14\n"
         "    5  long       282      8  2024-01-02 03:19\n"
         "warning: row 3: picture address is not an http(s) address\n"
         "warning: row 4: same as row 2\n"
         "4 rows, 2 warnings\n"},
        {"json",
         {"check", book.string(), "--interval", "5", "--json"},
         1,
         "{\n  \"workbook\": " + book_json +
             ",\n  \"interval_minutes\": 5,\n  \"rows\": [\n"
             "    {\"row\": 2, \"kind\": \"text\", \"bytes\": 4, \"lines\": 0, \"planned\": "
             "\"2024-01-02T03:04:05+0000\"},\n"
             "    {\"row\": 3, \"kind\": \"picture\", \"bytes\": 3, \"lines\": 0, \"planned\": "
             "\"2024-01-02T03:09:05+0000\"},\n"
             "    {\"row\": 4, \"kind\": \"text\", \"bytes\": 4, \"lines\": 0, \"planned\": "
             "\"2024-01-02T03:14:05+0000\"},\n"
             "    {\"row\": 5, \"kind\": \"long\", \"bytes\": 282, \"lines\": 8, \"planned\": "
             "\"2024-01-02T03:19:05+0000\"}\n"
             "  ],\n  \"warnings\": [\n"
             "    {\"row\": 3, \"message\": \"picture address is not an http(s) address\"},\n"
             "    {\"row\": 4, \"message\": \"same as row 2\"}\n"
             "  ]\n}\n"},
        {"table without posts",
         {"check", empty.string()},
         1,
         "  row  kind     bytes  lines  planned\n"
         "warning: no posts in the workbook\n"
         "0 rows, 1 warnings\n"},
        {"json without posts",
         {"check", empty.string(), "--json"},
         1,
         "{\n  \"workbook\": " + empty_json +
             ",\n  \"interval_minutes\": 1,\n  \"rows\": [\n\n  ],\n  \"warnings\": [\n"
             "    {\"row\": 0, \"message\": \"no posts in the workbook\"}\n  ]\n}\n"},
    };
    auto vars = env();
    vars.push_back("PUSHDESK_TEST_NOW_MS=1704164645000");  // 2024-01-02 03:04:05 UTC
    vars.push_back("TZ=UTC");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = run(CLI_DRIVER, c.args, vars);
        EXPECT_EQ(f.exit_code, c.exit_code) << f.err;
        EXPECT_EQ(f.out, c.out);
    }
}

// The planned times, written a row after another, read as the C library writes them,
// across a zone's changes (one of half an hour among them) and in both formats.
// A workbook's path is bytes of the file system, not always UTF-8: the JSON stays valid,
// the bytes that are not UTF-8 replaced.
TEST_F(CliTest, JsonStaysValidForAPathThatIsNotUtf8) {
    const fs::path book = box->root / "posts\xff\xfe.xls";
    write_workbook(book, {{"fine", "", "", ""}});
    const auto json = cli({"check", book.string(), "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json.out)) << json.out;
    const std::string shown = parsed["workbook"].get<std::string>();
    EXPECT_NE(shown.find("posts\xEF\xBF\xBD\xEF\xBF\xBD.xls"), std::string::npos) << shown;
}

TEST_F(CliTest, PlannedTimesFollowTheZoneThroughItsChanges) {
    constexpr int kRows = 40;
    constexpr std::int64_t kNow = 1704164645000;
    constexpr std::int64_t kMinutes = 100000;  // about ten weeks: the rows span eight years
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"post " + std::to_string(i), "", "", ""});
    write_workbook(workbook, rows);

    const auto planned = [](const std::string& out, const std::regex& field) {
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), field);
             it != std::sregex_iterator(); ++it) {
            found.push_back((*it)[1].str());
        }
        return found;
    };
    // This process takes each zone in turn to write the expected times; put back after.
    struct ZoneRestore {
        bool had = std::getenv("TZ") != nullptr;
        std::string value = had ? std::getenv("TZ") : "";
        ~ZoneRestore() {
            if (had) {
                ::setenv("TZ", value.c_str(), 1);
            } else {
                ::unsetenv("TZ");
            }
            ::tzset();
        }
    } restore;
    for (const char* zone : {"Australia/Lord_Howe", "America/New_York", "UTC"}) {
        SCOPED_TRACE(zone);
        auto vars = env();
        vars.push_back("PUSHDESK_TEST_NOW_MS=" + std::to_string(kNow));
        vars.push_back(std::string("TZ=") + zone);
        const std::string interval = std::to_string(kMinutes);
        const auto table = run(CLI_DRIVER, {"check", "--interval", interval}, vars);
        const auto json = run(CLI_DRIVER, {"check", "--json", "--interval", interval}, vars);
        ASSERT_EQ(table.exit_code, 0) << table.err;
        ASSERT_EQ(json.exit_code, 0) << json.err;

        ::setenv("TZ", zone, 1);
        ::tzset();
        std::vector<std::string> minutes, seconds;
        for (int k = 0; k < kRows; ++k) {
            const std::time_t t = static_cast<std::time_t>((kNow + k * kMinutes * 60000) / 1000);
            std::tm tm{};
            localtime_r(&t, &tm);
            char text[64];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
            minutes.push_back(text);
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
            seconds.push_back(text);
        }
        EXPECT_EQ(planned(table.out, std::regex(R"(\n +\d+ +text +\d+ +- +([^\n]+))")), minutes);
        EXPECT_EQ(planned(json.out, std::regex(R"re("planned": "([^"]+)")re")), seconds);
    }
}

// A workbook that cannot be read stops both commands with its reason on one line.
TEST_F(CliTest, AnUnreadableWorkbookIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        const char* file_name;
        std::function<std::vector<std::uint8_t>()> bytes;
        const char* reason;
        std::uintmax_t size = 0;  // when set, the file is stretched to it
    };
    const std::string heading = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>)";
    const std::vector<Case> cases = {
        {"shared strings named but missing", "no-strings.xlsx",
         [&] {
             return xlsx(heading + R"(<row r="2"><c r="A2" t="s"><v>0</v></c></row>)", {}, true);
         },
         "damaged: part xl/sharedStrings.xml"},
        {"bytes of no workbook named .xlsx", "garbage.xlsx",
         [] {
             std::vector<std::uint8_t> bytes(4096);
             for (std::size_t i = 0; i < bytes.size(); ++i)
                 bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
             return bytes;
         },
         "not a workbook: "},
        {"an encrypted package", "locked.xlsx",
         [] {
             const std::vector<std::uint8_t> sealed(8192, 0x5A);
             return biff::compound_file(sealed, "EncryptedPackage");
         },
         "encrypted (protected by a password)"},
        {"a compound file without a workbook", "other.xls",
         [] { return biff::compound_file(std::vector<std::uint8_t>(8192, 1), "WordDocument"); },
         "not a workbook: a compound file without a workbook stream"},
        {"a CSV file past the size limit (sparse, so it costs nothing)", "large.csv",
         [] {
             const std::string head = "a,b\nx,y\n";
             return std::vector<std::uint8_t>(head.begin(), head.end());
         },
         "past an import limit: a CSV file of more than 256 MiB", (256u << 20) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = box->root / c.file_name;
        write_bytes(path, c.bytes());
        if (c.size > 0) fs::resize_file(path, c.size);
        for (const char* command : {"check", "run"}) {
            SCOPED_TRACE(command);
            const auto f = cli({command, path.string()});
            EXPECT_EQ(f.exit_code, 66) << f.out << f.err;
            EXPECT_NE(
                f.err.find("pushdesk: cannot read the workbook " + path.string() + ": " + c.reason),
                std::string::npos)
                << f.err;
            EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << "one line: " << f.err;
            EXPECT_TRUE(f.out.empty()) << f.out;
        }
    }
    EXPECT_TRUE(sim->service_exchanges().empty()) << "no sign-in for a workbook refused";
}

// A small file whose every row refers to one large shared string: the import keeps the text
// once, and the commands read it there. A copy per cell would need hundreds of megabytes
// and end the child under the address-space limit.
TEST_F(CliTest, ASharedStringInEveryRowIsReadWhereTheImportKeepsIt) {
    constexpr int kRows = 300;
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>)";
    for (int r = 2; r <= kRows + 1; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>post " + n +
                "</t></is></c><c r=\"D" + n + "\" t=\"s\"><v>0</v></c></row>";
    }
    const fs::path path = box->root / "shared.xlsx";
    write_bytes(path, xlsx(rows, "<si><t>" + std::string(1 << 20, 's') + "</t></si>"));
    ASSERT_LT(fs::file_size(path), 64u << 10);

    const auto limited = [&](const std::vector<std::string>& args) {
        std::vector<std::string> shell_args = {"-c",
#ifdef PUSHDESK_ASAN
                                               "exec \"$0\" \"$@\"",
#else
                                               "ulimit -v 262144 && exec \"$0\" \"$@\"",
#endif
                                               CLI_DRIVER};
        shell_args.insert(shell_args.end(), args.begin(), args.end());
        return run("/bin/sh", shell_args, env());
    };
    const auto checked = limited({"check", path.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_NE(checked.out.find(std::to_string(kRows) + " rows, 0 warnings"), std::string::npos)
        << checked.out.substr(0, 400) << checked.err;

    const auto dry = limited({"run", "--dry-run", path.string()});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '#'), kRows) << dry.err;
    EXPECT_NE(dry.out.find("# row " + std::to_string(kRows + 1) + " (text)"), std::string::npos);
}

// Rows already accepted in the middle of the sheet split the run: the rows around them go
// out in sheet order, one interval apart, each journaled under its own sheet row.
TEST_F(CliTest, SkippedRowsInTheMiddleLeaveTheOthersInOrder) {
    write_workbook(workbook, {three_kinds[1]});
    ASSERT_EQ(cli({"run"}).exit_code, 0);
    write_workbook(workbook, three_kinds);
    sim->clear_exchanges();

    auto vars = env();
    vars.push_back("PUSHDESK_TEST_NOW_MS=1704164645000");
    vars.push_back("TZ=UTC");
    const auto dry = run(CLI_DRIVER, {"run", "--skip-published", "--dry-run"}, vars);
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find("row 3: skipped, already published"), std::string::npos) << dry.out;
    std::vector<std::string> planned;
    const std::regex heading(R"(# row \d+ \(\w+\), at [-\d: ]+)");
    for (auto it = std::sregex_iterator(dry.out.begin(), dry.out.end(), heading);
         it != std::sregex_iterator(); ++it) {
        planned.push_back(it->str());
    }
    EXPECT_EQ(planned, (std::vector<std::string>{"# row 2 (text), at 2024-01-02 03:04",
                                                 "# row 4 (long), at 2024-01-02 03:05"}))
        << dry.out;

    const auto f = cli({"run", "--skip-published"});
    ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_NE(f.out.find("; 2 posts, one every 1 min"), std::string::npos) << f.out;
    const auto first = f.out.find("[1/2] row 2 (text): accepted");
    const auto wait = f.out.find("next post: ", first);
    const auto second = f.out.find("[2/2] row 4 (long): accepted", wait);
    EXPECT_NE(first, std::string::npos) << f.out;
    EXPECT_NE(wait, std::string::npos) << "a wait between the two posts: " << f.out;
    EXPECT_NE(second, std::string::npos) << f.out;
    EXPECT_NE(f.out.find("done: 2 of 2 accepted"), std::string::npos) << f.out;
    ASSERT_EQ(sim->posts().size(), 3u);
    EXPECT_EQ(sim->posts()[1].status, "第一条 hello");

    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].attempt.row, 4);  // newest first
    EXPECT_EQ(records[0].attempt.kind, "long");
    EXPECT_EQ(records[1].attempt.row, 2);
    EXPECT_EQ(records[1].attempt.kind, "text");
}

TEST_F(CliTest, RunPublishesEveryRowLeavesTheJournalAndSkipsWhatWasSent) {
    const auto f = cli({"run"});
    ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_EQ(sim->posts().size(), 3u);
    // Not a terminal: timestamped lines, one per post and one per wait.
    EXPECT_TRUE(std::regex_search(
        f.out,
        std::regex(
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} \[1/3\] row 2 \(text\): accepted, HTTP 200)")))
        << f.out;
    EXPECT_NE(f.out.find("[3/3] row 4 (long): accepted, HTTP 200"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("done: 3 of 3 accepted"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("\r"), std::string::npos) << "no progress line in a log";

    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 3u);
    const char* kinds[] = {"long", "picture", "text"};  // newest first
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].outcome, journal::Outcome::accepted);
        EXPECT_EQ(records[i].http_status, 200);
        EXPECT_EQ(records[i].attempt.kind, kinds[i]);
        EXPECT_EQ(records[i].attempt.row, 4 - static_cast<int>(i));
        EXPECT_EQ(records[i].attempt.account, "demo");
        EXPECT_EQ(records[i].attempt.origin, "cli");
        EXPECT_EQ(fs::path(records[i].attempt.workbook), fs::absolute(workbook));
    }
    // The password and the sign-in cookie never reach the journal.
    std::string files;
    for (const char* suffix : {"", "-wal"}) {
        files += read_file(box->journal.string() + suffix);
    }
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.find("demo123"), std::string::npos);
    for (const auto& ex : sim->service_exchanges()) {
        const auto eq = ex.cookie.find('=');
        if (eq != std::string::npos) {
            EXPECT_EQ(files.find(ex.cookie.substr(eq + 1, 16)), std::string::npos);
        }
    }

    // A second run leaves out what the journal shows accepted.
    sim->clear_exchanges();
    const auto again = cli({"run", "--skip-published"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("row 2: skipped, already published"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("nothing to send"), std::string::npos) << again.out;
    EXPECT_EQ(sim->posts().size(), 3u);
    EXPECT_TRUE(sim->service_exchanges().empty());

    // check now points at the published rows.
    const auto checked = cli({"check"});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.out.find("row 3: already published for demo"), std::string::npos)
        << checked.out;

    // A changed row is new: only it goes out.
    write_workbook(workbook, {three_kinds[0], {"新的一条", "", "", ""}, three_kinds[2]});
    const auto partly = cli({"run", "--skip-published"});
    EXPECT_EQ(partly.exit_code, 0) << partly.out << partly.err;
    ASSERT_EQ(sim->posts().size(), 4u);
    EXPECT_EQ(sim->posts().back().status, "新的一条 ");
    const auto after = journal_records(box->journal);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].attempt.row, 3) << "the sheet's row number, not the run's";

    // history: newest first, filtered, as JSON.
    const auto history = cli({"history"});
    EXPECT_EQ(history.exit_code, 0) << history.err;
    const auto first = history.out.find("新的一条");
    const auto older = history.out.find("第一条");
    ASSERT_NE(first, std::string::npos) << history.out;
    ASSERT_NE(older, std::string::npos) << history.out;
    EXPECT_LT(first, older);
    EXPECT_NE(history.out.find("4 records"), std::string::npos) << history.out;
    const auto json = cli({"history", "--json", "--account", "demo", "--since", "2000-01-01"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{'), 4) << json.out;
    EXPECT_NE(json.out.find("\"outcome\": \"accepted\""), std::string::npos);
    const auto nobody = cli({"history", "--account", "nobody"});
    EXPECT_NE(nobody.out.find("0 records"), std::string::npos) << nobody.out;
    const auto future = cli({"history", "--since", "2999-01-01 00:00"});
    EXPECT_NE(future.out.find("0 records"), std::string::npos) << future.out;
}

// A journal that cannot be trusted is never waited on, written into or taken as empty:
// --skip-published stops before it signs in, the other commands say what is wrong.
TEST_F(CliTest, AJournalThatCannotBeReadStopsSkipPublishedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* said;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(box->journal.c_str(), 0600), 0); },
         "is a FIFO, not a journal"},
        {"not a database", [&] { std::ofstream(box->journal) << std::string(4096, 'x'); },
         "is not a pushdesk journal"},
        {"newer schema",
         [&] {
             ASSERT_NE(journal::Journal::open(box->journal, nullptr), nullptr);
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(box->journal.c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         "journal schema version 9 is newer than this program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(box->journal.parent_path());
        fs::create_directories(box->journal.parent_path());
        c.arrange();
        if (HasFatalFailure()) return;
        sim->clear_exchanges();

        const auto skipping = cli({"run", "--skip-published"});
        EXPECT_EQ(skipping.exit_code, 78) << skipping.out << skipping.err;
        EXPECT_NE(skipping.err.find("--skip-published needs the send journal"), std::string::npos)
            << skipping.err;
        EXPECT_NE(skipping.err.find(c.said), std::string::npos) << skipping.err;
        EXPECT_TRUE(sim->service_exchanges().empty()) << "not even a sign-in";

        const auto history = cli({"history"});
        EXPECT_EQ(history.exit_code, 66) << history.out << history.err;
        EXPECT_NE(history.err.find(c.said), std::string::npos) << history.err;
        const auto check = cli({"check"});
        EXPECT_NE(check.err.find(c.said), std::string::npos) << check.err;
    }

    // Nor does a run without --skip-published write into what is not its journal.
    const std::string before = read_file(box->journal);
    EXPECT_EQ(cli({"run"}).exit_code, 0);
    EXPECT_EQ(read_file(box->journal), before);
}

// An outcome nobody knows is not shown as a failure: it is marked, and the table says what
// it means for the post.
TEST_F(CliTest, HistoryTellsUnknownFromFailed) {
    {
        auto j = journal::Journal::open(box->journal, nullptr);
        ASSERT_NE(j, nullptr);
        journal::Attempt a;
        a.account = "demo";
        a.host = sim->host();
        a.kind = "text";
        a.origin = "cli";
        const struct {
            int row;
            std::optional<journal::Outcome> outcome;  // none: never finished
            int status;
        } rows[] = {{2, journal::Outcome::accepted, 200},
                    {3, journal::Outcome::failed, 500},
                    {4, std::nullopt, 0},
                    {5, journal::Outcome::cancelled, 0}};
        for (const auto& r : rows) {
            a.row = r.row;
            a.started_ms = 1'781'000'000'000 + r.row * 60'000;
            a.text1 = "row " + std::to_string(r.row);
            const auto id = j->begin(a);
            ASSERT_TRUE(id);
            if (r.outcome) {
                // The failed row took three tries.
                ASSERT_TRUE(
                    j->finish(*id, *r.outcome, r.status, "", a.started_ms, r.row == 3 ? 3 : 1));
            }
        }
    }
    const auto f = cli({"history"});
    ASSERT_EQ(f.exit_code, 0) << f.err;
    for (const char* line : {R"(\n\S+ \S+ +accepted +200 +1 +text +2 +demo )",
                             R"(\n\S+ \S+ +failed +500 +3 +text +3 +demo )",
                             R"(\n\S+ \S+ +unknown\? +- +1 +text +4 +demo )",
                             R"(\n\S+ \S+ +cancelled +- +1 +text +5 +demo )"}) {
        EXPECT_TRUE(std::regex_search(f.out, std::regex(line))) << line << "\n" << f.out;
    }
    EXPECT_NE(f.out.find("\n1 unknown?: no answer says whether the post went out"),
              std::string::npos)
        << f.out;
    // JSON keeps the journal's own word.
    const auto json = nlohmann::json::parse(cli({"history", "--json"}).out);
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[1]["outcome"], "unknown");
    EXPECT_EQ(json[2]["attempts"], 3);
}

TEST_F(CliTest, AStatusRequestLeftUnansweredIsUnknownAndNotSentAgainUnasked) {
    sim->set_fault("status", {relaysim::RouteFault::Kind::reset, 1});
    const auto f = cli({"run"});
    EXPECT_EQ(f.exit_code, 1) << f.out << f.err;
    EXPECT_NE(f.out.find("[1/3] row 2 (text): unknown"), std::string::npos) << f.out;
    EXPECT_EQ(sim->posts().size(), 2u);
    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].outcome, journal::Outcome::unknown);

    const auto checked = cli({"check"});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.out.find("warning: row 2: outcome unknown for demo"), std::string::npos)
        << checked.out;

    // Left out, and named, until asked for.
    const auto skipped = cli({"run", "--skip-published"});
    EXPECT_EQ(skipped.exit_code, 0) << skipped.out << skipped.err;
    EXPECT_NE(skipped.out.find("row 2: skipped, outcome unknown"), std::string::npos)
        << skipped.out;
    EXPECT_NE(skipped.err.find("warning: left out row 2: sent before with no answer"),
              std::string::npos)
        << skipped.err;
    EXPECT_EQ(sim->posts().size(), 2u);

    const auto resent = cli({"run", "--skip-published", "--resend-unknown"});
    EXPECT_EQ(resent.exit_code, 0) << resent.out << resent.err;
    EXPECT_NE(resent.out.find("[1/1] row 2 (text): accepted"), std::string::npos) << resent.out;
    ASSERT_EQ(sim->posts().size(), 3u);
    EXPECT_EQ(sim->posts().back().status, "第一条 hello");
    // Accepted now: no longer unknown to check or to the next run.
    EXPECT_EQ(cli({"check"}).out.find("outcome unknown"), std::string::npos);

    EXPECT_EQ(cli({"run", "--resend-unknown"}).exit_code, 64) << "only with --skip-published";
}

TEST_F(CliTest, ABusyServiceIsWaitedOutAndEveryAttemptIsCounted) {
    sim->set_fault("status", {relaysim::RouteFault::Kind::busy, 1, 429, "2"});
    sim->set_fault("picture", {relaysim::RouteFault::Kind::busy, 1, 503});
    const auto f = cli({"run"});
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_NE(f.out.find("[1/3] row 2: HTTP 429, sending again in 2 s (repeat 1 of 3)"),
              std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("[1/3] row 2 (text): accepted, HTTP 200, 2 attempts"), std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("[2/3] row 3: HTTP 503, sending again in"), std::string::npos) << f.out;
    // In a log that line stands for the wait: its second-by-second captions are not logged.
    EXPECT_EQ(f.out.find("秒后重试"), std::string::npos) << f.out;
    EXPECT_EQ(sim->posts().size(), 3u);
    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].attempts, 1);
    EXPECT_EQ(records[1].attempts, 2);
    EXPECT_EQ(records[2].attempts, 2);
}

// A UTF-8 sheet with the send-time column; each row is text and its send time.
void write_timed_csv(const fs::path& path,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
    std::ofstream out(path, std::ios::binary);
    out << "微博内容1,微博内容2,图片地址,发布状态,发送时间\r\n";
    for (const auto& [text, time] : rows) out << text << ",,,," << time << "\r\n";
}

// The local time `offset` from now, as a sheet writes it, and that instant.
std::pair<std::string, std::chrono::system_clock::time_point> local_in(
    std::chrono::seconds offset) {
    const auto at =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset;
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return {text, at};
}

// Rows with a send time go out at it, in sheet order, on real one-second steps; one whose
// time is long past is missed, marked so in the journal, and never drains into a burst.
TEST_F(CliTest, RunSendsTimedRowsAtTheirTimesAndMissesALateOne) {
    const auto first = local_in(4s), late = local_in(-2h), second = local_in(8s);
    const fs::path timed = box->program_dir / "timed.csv";
    write_timed_csv(timed, {{"early", first.first}, {"late", late.first}, {"later", second.first}});
    auto vars = env("1000");
    vars.push_back("PUSHDESK_TEST_MIN_GAP_S=1");  // rows seconds apart, not a minute
    const auto f = run(CLI_DRIVER, {"run", timed.string()}, vars);
    ASSERT_EQ(f.exit_code, 1) << f.out << f.err;  // one row of three not accepted
    const auto posts = sim->posts();
    ASSERT_EQ(posts.size(), 2u) << f.out;
    EXPECT_EQ(posts[0].status, "early ");
    EXPECT_EQ(posts[1].status, "later ");
    for (const auto& [post, due] : {std::pair{posts[0], first.second}, {posts[1], second.second}}) {
        const auto late_by = std::chrono::duration_cast<std::chrono::milliseconds>(post.when - due);
        EXPECT_GE(late_by.count(), 0) << post.status << " went before its time";
        EXPECT_LT(late_by.count(), 2000) << post.status;
    }
    EXPECT_NE(f.out.find("row 3 (text): missed"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("send times from the sheet (grace 15 min)"), std::string::npos) << f.out;
    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].outcome, journal::Outcome::missed);
    EXPECT_EQ(records[1].attempt.row, 3);
    EXPECT_EQ(records[1].attempts, 0);

    // check shows the same plan: the late row missed, the others at their times.
    const auto checked = cli({"check", "--json", timed.string()});
    const auto doc = nlohmann::json::parse(checked.out);
    EXPECT_EQ(doc["rows"][1]["missed"], true) << checked.out;
    EXPECT_TRUE(doc["rows"][1]["planned"].is_null());
    EXPECT_EQ(doc["grace_minutes"], 15);
}

// SIGTSTP holds the run and stops the process as the shell expects; SIGCONT goes on with
// the next row a whole interval later.
TEST_F(CliTest, SigtstpPausesTheRunAndSigcontResumesItWithAFreshInterval) {
    write_workbook(workbook, {{"一", "", "", ""}, {"二", "", "", ""}});
    auto vars = env("50");  // a minute's countdown in three seconds
    vars.push_back("PUSHDESK_TEST_TERMINAL=1");
    Child child(CLI_DRIVER, {"run"}, vars);
    ASSERT_TRUE(eventually([&] { return sim->posts().size() == 1; }));
    child.kill(SIGTSTP);
    const auto state = [&child] {
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    };
    ASSERT_TRUE(eventually([&] { return state() == 'T'; }, 5s)) << "stops itself";
    std::this_thread::sleep_for(4s);  // longer than the countdown it had left
    EXPECT_EQ(sim->posts().size(), 1u);
    const auto resumed = std::chrono::steady_clock::now();
    child.kill(SIGCONT);
    const auto f = child.wait();
    ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_EQ(sim->posts().size(), 2u);
    // A fresh interval: sixty 50 ms steps after the resume, not what was left of the old one.
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, 2900ms);
    EXPECT_NE(f.out.find("paused (SIGTSTP)"), std::string::npos) << f.out;
    // The progress line says so while the process stands stopped.
    EXPECT_NE(f.out.find("[1/2] 已暂停发送 (SIGTSTP; fg or SIGCONT resumes)"), std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("resumed"), std::string::npos) << f.out;
}

TEST_F(CliTest, DryRunPrintsWhatARunSendsAndSendsNothing) {
    const auto dry = cli({"run", "--dry-run"});
    ASSERT_EQ(dry.exit_code, 0) << dry.out << dry.err;
    EXPECT_TRUE(sim->service_exchanges().empty());
    EXPECT_TRUE(journal_records(box->journal).empty());
    EXPECT_EQ(dry.out.find("demo123"), std::string::npos) << "the password is never shown";
    EXPECT_NE(dry.out.find("&password=<password>"), std::string::npos) << dry.out;

    // The text row's body and the picture upload are exactly what the real run sends.
    ASSERT_EQ(cli({"run"}).exit_code, 0);
    std::vector<std::string> bodies;
    for (const auto& ex : sim->service_exchanges()) {
        if (ex.method == "POST" && ex.target.find("c=login") == std::string::npos) {
            bodies.push_back(ex.body);
        }
    }
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_NE(dry.out.find("\n  " + bodies[0] + "\n"), std::string::npos) << bodies[0] << dry.out;
    EXPECT_NE(dry.out.find("\n  " + bodies[1] + "\n"), std::string::npos) << bodies[1] << dry.out;
    EXPECT_NE(dry.out.find("\n  " + bodies[3] + "\n"), std::string::npos) << "the long post's text";
}

// A stop signal ends the run at once, with its records complete, and the process then dies
// of the signal: for a service manager that is a clean stop, not a failure.
TEST_F(CliTest, AStopSignalDuringACountdownEndsTheRunByTheSignal) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::size_t before = sim->posts().size();
        Child child(CLI_DRIVER, {"run"}, env("1000"));  // real one-second steps
        ASSERT_TRUE(eventually([&] { return sim->posts().size() == before + 1; }));
        std::this_thread::sleep_for(1500ms);  // well inside the first minute's countdown
        child.kill(signal);
        const auto start = std::chrono::steady_clock::now();
        const auto f = child.wait();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s)
            << "stops at once, not after the wait";
        EXPECT_EQ(f.signal, signal) << f.exit_code << f.out << f.err;
        EXPECT_NE(f.out.find("stopped: 1 of 3 accepted"), std::string::npos) << f.out;
        EXPECT_EQ(sim->posts().size(), before + 1);
        const auto records = journal_records(box->journal);
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records[0].outcome, journal::Outcome::accepted);
        EXPECT_TRUE(records[0].ended_ms);
    }
}

// SIGTERM while the service holds the status answer: the exchange is called off within
// two seconds, not after the exchange limit, and the record is finished before the end.
TEST_F(CliTest, SigtermDuringASlowStatusAnswerCallsItOffAndCompletesTheRecord) {
    sim->set_status_delay_ms(120000);
    write_workbook(workbook, {three_kinds[0]});
    Child child(CLI_DRIVER, {"run"}, env());
    // The request is in: the simulator holds its answer.
    ASSERT_TRUE(eventually([&] { return !journal_records(box->journal).empty(); }));
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    child.kill(SIGTERM);
    const auto f = child.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(f.signal, SIGTERM) << f.exit_code << f.out << f.err;

    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].ended_ms) << "the record was completed";
    // The request went out whole and no answer came: never accepted, never failed.
    EXPECT_EQ(records[0].outcome, journal::Outcome::unknown)
        << journal::outcome_name(records[0].outcome);
    EXPECT_FALSE(records[0].http_status);
}

// Under systemd the lines go to the journal with their priority, without our timestamps.
TEST_F(CliTest, ToTheJournalsStreamLinesCarryTheirPriority) {
    sim->set_status_fails(true);
    write_workbook(workbook, {three_kinds[0], {"第二条", "", "", ""}});
    const fs::path log = box->root / "journal-stream.log";
    // The child's standard error is a file; JOURNAL_STREAM names that file.
    const std::string script = "exec \"$0\" run 2>\"$1\" 1>&2";
    std::ofstream(log).flush();
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    auto vars = env();
    vars.push_back("JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" +
                   std::to_string(info.st_ino));
    // Truncated by the shell's redirection, the file keeps its inode.
    const auto f = run("/bin/sh", {"-c", script, CLI_DRIVER, log.string()}, vars);
    EXPECT_EQ(f.exit_code, 1) << f.out << f.err;
    const std::string lines = read_file(log);
    EXPECT_NE(lines.find("<6>signed in to " + sim->host() + " as demo;"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("<3>[1/2] row 2 (text): failed, HTTP 500\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<6>next post: "), std::string::npos) << lines;
    EXPECT_FALSE(std::regex_search(lines, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:)"))) << lines;
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) {
        EXPECT_TRUE(std::regex_search(line, std::regex("^<[346]>[^<]"))) << line;
    }

    // Anywhere else the same run writes plain lines with its timestamps.
    const auto plain = cli({"run"});
    EXPECT_TRUE(std::regex_search(
        plain.out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} \[1/2\] row 2)")))
        << plain.out;
    EXPECT_EQ(plain.out.find("<3>"), std::string::npos) << plain.out;
}

TEST_F(CliTest, ASecondRunOfTheAccountIsRefusedAtOnceUntilTheFirstIsGone) {
    Child first(CLI_DRIVER, {"run", "--skip-published"}, env("1000"));
    ASSERT_TRUE(eventually([&] { return sim->posts().size() == 1; }));

    const auto start = std::chrono::steady_clock::now();
    const auto second = cli({"run", "--skip-published"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "refused, not queued";
    EXPECT_EQ(second.exit_code, 75) << second.out << second.err;
    EXPECT_NE(second.err.find("another run for demo on " + sim->host() + " is going on (process " +
                              std::to_string(first.pid()) + " pushdesk run)"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(sim->posts().size(), 1u) << "the second run sent nothing";
    // A dry run sends nothing and needs no lock.
    EXPECT_EQ(cli({"run", "--dry-run"}).exit_code, 0);

    // Killed, the holder leaves nothing behind: the next run goes ahead.
    first.kill(SIGKILL);
    EXPECT_EQ(first.wait().signal, SIGKILL);
    const auto third = cli({"run", "--skip-published"});
    EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_EQ(sim->posts().size(), 3u);
}

TEST_F(CliTest, SigkillDuringAStatusRequestLeavesUnknownInASoundJournal) {
    // Every answer is slow, so the status request is surely in flight when the kill comes.
    sim->set_delay_ms(800);
    write_workbook(workbook, {three_kinds[0]});
    Child child(CLI_DRIVER, {"run"}, env());
    ASSERT_TRUE(eventually([&] { return !journal_records(box->journal).empty(); }));
    std::this_thread::sleep_for(200ms);
    child.kill(SIGKILL);
    const auto f = child.wait();
    EXPECT_EQ(f.signal, SIGKILL);
    // The status request had arrived (the simulator logs it once its delay is over).
    ASSERT_TRUE(eventually([&] {
        for (const auto& ex : sim->service_exchanges()) {
            if (ex.target == "/?c=upload&m=upload") return true;
        }
        return false;
    }));

    auto j = journal::Journal::open(box->journal, nullptr);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->integrity_check(), "ok");
    const auto records = j->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, journal::Outcome::unknown);
    EXPECT_FALSE(records[0].ended_ms);
    const auto history = cli({"history"});
    EXPECT_NE(history.out.find("unknown"), std::string::npos) << history.out;
}

TEST_F(CliTest, RunCannotStartWithoutWorkbookOrSignIn) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> extra_env;
        const char* message;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"no workbook", [&] { fs::remove(workbook); }, {}, "no post workbook", 66},
        {"wrong password", [&] {}, {"PUSHDESK_PASSWORD=wrong"}, "the service refused it", 77},
        {"no password anywhere",
         [&] { write_settings(box->program_dir, "demo", "", "12", "1"); },
         {},
         "no password",
         78},
        {"an empty variable is no password",
         [&] { write_settings(box->program_dir, "demo", "", "12", "1"); },
         {"PUSHDESK_PASSWORD="},
         "no password",
         78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_workbook(workbook, three_kinds);
        write_settings(box->program_dir, "demo", "demo123", "12", "1");
        c.arrange();
        auto vars = env();
        vars.insert(vars.end(), c.extra_env.begin(), c.extra_env.end());
        const auto f = run(CLI_DRIVER, {"run"}, vars);
        EXPECT_EQ(f.exit_code, c.exit_code) << f.out << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("wrong"), std::string::npos) << "the password is never printed";
        EXPECT_TRUE(sim->posts().empty());
    }
    // The password from the environment signs in even when post.ini has none.
    write_settings(box->program_dir, "demo", "", "12", "1");
    auto vars = env();
    vars.push_back("PUSHDESK_PASSWORD=demo123");
    EXPECT_EQ(run(CLI_DRIVER, {"run"}, vars).exit_code, 0);
    EXPECT_EQ(sim->posts().size(), 3u);
    // An empty one counts as unset and hides nothing: the stored password signs in.
    write_settings(box->program_dir, "demo", "demo123", "12", "1");
    vars.back() = "PUSHDESK_PASSWORD=";
    const auto stored = run(CLI_DRIVER, {"run"}, vars);
    EXPECT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_EQ(sim->posts().size(), 6u);
}

// An installed copy (a program folder the user may not write) reads post.ini from the
// user's configuration folder and the workbook from the folder remembered there; what
// lies beside the program is not looked at, unless post.ini itself lies there.
TEST_F(CliTest, InstalledCopyTakesSettingsAndWorkbookFromTheUsersFolders) {
    fs::remove(box->program_dir / "post.ini");  // the program's own workbook stays
    const fs::path config = box->root / "config" / "pushdesk";
    const fs::path books = box->root / "文档";
    fs::create_directories(config);
    fs::create_directories(books);
    write_workbook(books / "讯桥发帖.xls", {{"收藏夹里的", "", "", ""}, {"第二条", "", "", ""}});
    auto vars = env();
    vars.push_back("PUSHDESK_TEST_PROGRAM_DIR_LOCKED=1");

    const auto version = run(CLI_DRIVER, {"--version"}, vars);
    EXPECT_NE(version.out.find("installed mode: settings in " + (config / "post.ini").string()),
              std::string::npos)
        << version.out;
    const auto nothing = run(CLI_DRIVER, {"check"}, vars);
    EXPECT_EQ(nothing.exit_code, 66);
    EXPECT_NE(nothing.err.find("no folder remembered in " + (config / "post.ini").string()),
              std::string::npos)
        << nothing.err;

    write_settings(config, "demo", "demo123", "12", "1");
    ini::write_value((config / "post.ini").string(), cp936("配置名"), "lastdir",
                     cp936(books.string()));
    const auto checked = run(CLI_DRIVER, {"check"}, vars);
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_NE(checked.out.find("2 rows, 0 warnings"), std::string::npos) << checked.out;
    const auto sent = run(CLI_DRIVER, {"run"}, vars);
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    ASSERT_EQ(sim->posts().size(), 2u);
    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].attempt.workbook, (books / "讯桥发帖.xls").string());
    // A named workbook is read wherever it lies, and nothing is remembered by a command.
    const auto named = run(CLI_DRIVER, {"check", workbook.string()}, vars);
    EXPECT_NE(named.out.find("3 rows"), std::string::npos) << named.out;
    EXPECT_EQ(read_settings_file((config / "post.ini").string()).workbook_folder, books);

    // post.ini beside the program makes it portable again, locked folder or not.
    write_settings(box->program_dir, "demo", "demo123", "12", "1");
    const auto portable = run(CLI_DRIVER, {"--version"}, vars);
    EXPECT_NE(portable.out.find("portable mode: post.ini and the post workbook in " +
                                box->program_dir.string()),
              std::string::npos)
        << portable.out;
    EXPECT_NE(run(CLI_DRIVER, {"check"}, vars).out.find("3 rows"), std::string::npos);
}

// post.ini is opened once by a command, however many of its values the command uses.
TEST_F(CliTest, PostIniIsOpenedOncePerCommand) {
    const fs::path ini = box->program_dir / "post.ini";
    const std::vector<std::vector<std::string>> commands = {
        {"check"}, {"run", "--dry-run"}, {"run"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Closes are watched too: identical events in a row would be merged into one.
        ASSERT_GE(::inotify_add_watch(watch, ini.c_str(), IN_OPEN | IN_CLOSE), 0);
        const auto f = cli(args);
        EXPECT_EQ(f.exit_code, 0) << f.err;
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
            for (char* p = events; p < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN) ++opens;
                p += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        EXPECT_EQ(opens, 1);
    }
}

TEST_F(CliTest, ASignInWithoutNetworkIsTriedAgainButARefusedOneIsNot) {
    const auto login_posts = [&] {
        int n = 0;
        for (const auto& ex : sim->service_exchanges()) n += ex.target == "/?c=login&m=index_login";
        return n;
    };
    auto vars = env();
    vars.push_back("PUSHDESK_PASSWORD=wrong");
    const auto refused = run(CLI_DRIVER, {"run", "--wait-network", "600"}, vars);
    EXPECT_EQ(refused.exit_code, 77);
    EXPECT_NE(refused.err.find("the service refused it"), std::string::npos) << refused.err;
    EXPECT_EQ(login_posts(), 1) << "a refused password is never tried again";

    // Nothing listens where the service was.
    const int port = sim->port();
    const auto service_env = env();
    sim.reset();
    const auto cli = [&](const std::vector<std::string>& args) {
        return run(CLI_DRIVER, args, service_env);
    };
    const auto once = cli({"run", "--wait-network", "0"});
    EXPECT_EQ(once.exit_code, 69);
    EXPECT_NE(once.err.find("the service cannot be reached (tried for 0 s)"), std::string::npos)
        << once.err;
    EXPECT_EQ(once.out.find("trying again"), std::string::npos) << once.out;
    const auto gave_up = cli({"run", "--wait-network", "20"});
    EXPECT_EQ(gave_up.exit_code, 69);
    EXPECT_NE(gave_up.out.find("the service cannot be reached, trying again in"), std::string::npos)
        << gave_up.out;
    EXPECT_NE(gave_up.err.find("(tried for 20 s)"), std::string::npos) << gave_up.err;

    // The network comes back while the run waits for it (the default wait is 10 minutes).
    Child waiting(CLI_DRIVER, {"run"}, service_env);
    std::this_thread::sleep_for(300ms);
    relaysim::Options options;
    options.port = port;
    options.accounts["demo"] = "demo123";
    sim = std::make_unique<relaysim::RelaySim>(options);
    ASSERT_NE(sim->start(), 0);
    const auto f = waiting.wait();
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_NE(f.out.find("trying again in"), std::string::npos) << f.out;
    EXPECT_EQ(sim->posts().size(), 3u);
}

// Without HOME and the XDG folders the command line says at once what it cannot keep; a
// run still signs in and posts (the password from the environment) but writes no journal,
// key or cookie file, least of all in a folder relative to where it runs or below "/".
TEST_F(CliTest, WithoutUserFoldersItSaysWhatItCannotKeepAndWritesNothingAstray) {
    const std::vector<fs::path> astray = {fs::current_path() / ".local",
                                          fs::current_path() / ".config", "/.local/share/pushdesk",
                                          "/.config/pushdesk"};
    std::vector<bool> there_before;
    for (const auto& place : astray) there_before.push_back(fs::exists(place));
    auto vars = env();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) vars.emplace_back(name);
    vars.emplace_back("PUSHDESK_PASSWORD=demo123");

    const auto f = run(CLI_DRIVER, {"run"}, vars);
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_EQ(sim->posts().size(), 3u);
    for (const char* said :
         {"warning: the send journal is not kept: no folder for the user's data: XDG_DATA_HOME "
          "is not set and HOME is not set",
          "warning: a stored password can be neither opened nor sealed: no folder for the user's "
          "configuration",
          "warning: cookies are not kept between runs", "send journal not written"}) {
        EXPECT_NE(f.err.find(said), std::string::npos) << said << "\n" << f.err;
    }
    EXPECT_FALSE(fs::exists(box->journal));
    for (std::size_t i = 0; i < astray.size(); ++i) {
        EXPECT_EQ(fs::exists(astray[i]), there_before[i]) << astray[i];
    }

    const auto history = run(CLI_DRIVER, {"history"}, vars);
    EXPECT_EQ(history.exit_code, 66);
    EXPECT_NE(history.err.find("no send journal to read"), std::string::npos) << history.err;
}

TEST_F(CliTest, FailedPostsGiveExitOne) {
    sim->set_status_fails(true);
    const auto f = cli({"run"});
    EXPECT_EQ(f.exit_code, 1) << f.out << f.err;
    EXPECT_NE(f.out.find("row 2 (text): failed, HTTP 500"), std::string::npos) << f.out;
    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) EXPECT_EQ(r.outcome, journal::Outcome::failed);
}

TEST_F(CliTest, OnATerminalAProgressLineCountsDown) {
    auto vars = env();
    vars.push_back("PUSHDESK_TEST_TERMINAL=1");
    const auto f = run(CLI_DRIVER, {"run"}, vars);
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    // Rewritten in place: row k of n, its kind, the countdown caption.
    EXPECT_NE(f.out.find("\r\x1b[K[1/3] text  倒计时还剩59秒"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("\r\x1b[K[2/3] picture  倒计时还剩0秒"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("[3/3] row 4 (long): accepted, HTTP 200\n"), std::string::npos) << f.out;
    // No timestamps on a terminal.
    EXPECT_FALSE(std::regex_search(f.out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:)"))) << f.out;
}

// A countdown stands for the wait before the next post: none follows the last post (the
// run ends at once), and none follows a stop, on a terminal or in a log.
TEST_F(CliTest, NoCountdownAfterTheLastPostOrAStop) {
    for (const char* terminal : {"0", "1"}) {
        SCOPED_TRACE(std::string("terminal ") + terminal);
        auto vars = env();
        vars.push_back(std::string("PUSHDESK_TEST_TERMINAL=") + terminal);
        const auto f = run(CLI_DRIVER, {"run"}, vars);
        ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
        const auto last = f.out.find("[3/3] row 4 (long): accepted");
        ASSERT_NE(last, std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("倒计时", last), std::string::npos) << f.out;
        EXPECT_NE(f.out.find("倒计时"), std::string::npos) << "the waits between posts: " << f.out;
        if (std::string(terminal) == "0") {
            // One line for each of the two waits.
            std::size_t lines = 0;
            for (auto at = f.out.find("next post: "); at != std::string::npos;
                 at = f.out.find("next post: ", at + 1)) {
                ++lines;
            }
            EXPECT_EQ(lines, 2u) << f.out;
        }
    }

    // A stop while the first post's status request is in flight: the exchange ends, the
    // outcome is told, and no wait is announced.
    sim->set_delay_ms(800);
    write_workbook(workbook, {three_kinds[0], three_kinds[0]});
    Child child(CLI_DRIVER, {"run"}, env("1000"));
    const std::size_t before = journal_records(box->journal).size();
    ASSERT_TRUE(eventually([&] { return journal_records(box->journal).size() > before; }));
    std::this_thread::sleep_for(200ms);
    child.kill(SIGTERM);
    const auto f = child.wait();
    EXPECT_EQ(f.signal, SIGTERM) << f.exit_code << f.out << f.err;
    EXPECT_NE(f.out.find("stopped: "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("[1/2] row 2 (text): "), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("倒计时"), std::string::npos) << f.out;
}

// The shipped executable: help, version and bad arguments need neither host nor display.
TEST(PushdeskExecutable, HelpVersionAndBadArguments) {
    Sandbox box("exe");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* in_out;
        const char* in_err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Subcommands:", ""},
        {{"--version"}, 0, "pushdesk 1.", ""},
        {{"run", "--help"}, 0, "--skip-published", ""},
        {{"frobnicate"}, 64, "", "pushdesk: "},
        {{"check", "--interval", "0"}, 64, "", "--interval"},
        {{"history", "--since", "yesterday"}, 64, "", "not a date"},
        {{"history", "--since", "2024-02-30"}, 64, "", "--since: no such date: 2024-02-30"},
        {{"history", "--since", "2023-02-29 10:00"}, 64, "", "no such date"},
        {{"history", "--since", "2024-04-31T00:00:00"}, 64, "", "no such date"},
        {{"history", "--since", "2024-02-29"}, 0, "0 records", ""},
        {{"history", "--no-such-option"}, 64, "", "no-such-option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto f =
            run(PUSHDESK_BINARY, c.args, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        EXPECT_EQ(f.exit_code, c.exit_code) << f.out << f.err;
        EXPECT_NE(f.out.find(c.in_out), std::string::npos) << f.out;
        EXPECT_NE(f.err.find(c.in_err), std::string::npos) << f.err;
        if (c.exit_code == 64) {
            EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << "one line: " << f.err;
        }
    }
}

// The command line never loads the window's libraries: its start maps none of Qt.
TEST(PushdeskExecutable, CommandLineLinksNoQt) {
    const auto f = run(PUSHDESK_BINARY, {"--version"}, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_EQ(f.exit_code, 0) << f.err;
    EXPECT_NE(f.out.find("libc.so"), std::string::npos) << f.out;  // the list was made
    EXPECT_EQ(f.out.find("libQt"), std::string::npos) << f.out;
}

// Without arguments the program loads its window from the module beside it; a platform
// that does not exist makes Qt itself stop, which shows the module was found and ran.
// A module that others may write is passed over, and the program says why.
TEST(PushdeskExecutable, WindowModuleIsFoundBesideTheProgramAndMustBeTheUsersOwn) {
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=no-such-platform",
                                          "DISPLAY=", "WAYLAND_DISPLAY="};
    const auto started = run(PUSHDESK_BINARY, {}, env);
    EXPECT_NE(started.err.find("no-such-platform"), std::string::npos) << started.err;
    EXPECT_EQ(started.err.find("cannot start the window"), std::string::npos) << started.err;

    Sandbox box("window-module");
    const fs::path built = fs::path(PUSHDESK_BINARY).parent_path();
    fs::copy_file(PUSHDESK_BINARY, box.program_dir / "pushdesk");
    fs::copy_file(built / "pushdesk-window.so", box.program_dir / "pushdesk-window.so");
    fs::permissions(box.program_dir / "pushdesk-window.so", fs::perms::group_write,
                    fs::perm_options::add);
    const auto refused = run((box.program_dir / "pushdesk").string(), {}, env);
    if (refused.err.find("no-such-platform") != std::string::npos) {
        GTEST_SKIP() << "an installed window module answered: " << refused.err;
    }
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("pushdesk: cannot start the window: " +
                               (box.program_dir / "pushdesk-window.so").string() +
                               ": not loaded, others may change it"),
              std::string::npos)
        << refused.err;

    fs::remove(box.program_dir / "pushdesk-window.so");
    const auto missing = run((box.program_dir / "pushdesk").string(), {}, env);
    if (missing.err.find("no-such-platform") == std::string::npos) {
        EXPECT_EQ(missing.exit_code, 1) << missing.err;
        EXPECT_NE(missing.err.find("cannot start the window: its module pushdesk-window.so is "
                                   "missing"),
                  std::string::npos)
            << missing.err;
    }
}

}  // namespace
}  // namespace pushdesk::clitest
