// `pushdesk check | run | history` as processes, against the relay simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "cli_test_support.h"
#include "http/encoding.h"
#include "journal/journal.h"
#include "relay_sim.h"
#include "text/text_rules.h"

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
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("no workbook"), std::string::npos) << missing.err;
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

TEST_F(CliTest, SigtermDuringACountdownStopsWithTheJournalComplete) {
    Child child(CLI_DRIVER, {"run"}, env("1000"));  // real one-second steps
    ASSERT_TRUE(eventually([&] { return sim->posts().size() == 1; }));
    std::this_thread::sleep_for(1500ms);  // well inside the first minute's countdown
    child.kill(SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    const auto f = child.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "stops at once, not after the wait";
    EXPECT_EQ(f.exit_code, 1) << f.out << f.err;
    EXPECT_NE(f.out.find("stopped: 1 of 3 accepted"), std::string::npos) << f.out;
    EXPECT_EQ(sim->posts().size(), 1u);
    const auto records = journal_records(box->journal);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, journal::Outcome::accepted);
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
    };
    const std::vector<Case> cases = {
        {"no workbook", [&] { fs::remove(workbook); }, {}, "no post workbook"},
        {"wrong password", [&] {}, {"PUSHDESK_PASSWORD=wrong"}, "sign-in to"},
        {"no password anywhere",
         [&] { write_settings(box->program_dir, "demo", "", "12", "1"); },
         {},
         "no password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_workbook(workbook, three_kinds);
        write_settings(box->program_dir, "demo", "demo123", "12", "1");
        c.arrange();
        auto vars = env();
        vars.insert(vars.end(), c.extra_env.begin(), c.extra_env.end());
        const auto f = run(CLI_DRIVER, {"run"}, vars);
        EXPECT_EQ(f.exit_code, 2) << f.out << f.err;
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
        {{"frobnicate"}, 2, "", "pushdesk: "},
        {{"check", "--interval", "0"}, 2, "", "--interval"},
        {{"history", "--since", "yesterday"}, 2, "", "not a date"},
        {{"history", "--no-such-option"}, 2, "", "no-such-option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto f =
            run(PUSHDESK_BINARY, c.args, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        EXPECT_EQ(f.exit_code, c.exit_code) << f.out << f.err;
        EXPECT_NE(f.out.find(c.in_out), std::string::npos) << f.out;
        EXPECT_NE(f.err.find(c.in_err), std::string::npos) << f.err;
        if (c.exit_code == 2) {
            EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << "one line: " << f.err;
        }
    }
}

}  // namespace
}  // namespace pushdesk::clitest
