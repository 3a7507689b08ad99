// The sending run writing the send journal, against the relay simulator.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "http/exchange.h"
#include "journal/recorder.h"
#include "service/run_journal.h"
#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory under the system temp folder, named by the process id and the
// given name; anything left there from before is removed first.
fs::path temp_dir(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("run-journal-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Checks that the first step is written before the row's first exchange and the second
// after its last, then hands both on.
struct OrderCheck final : PublishRecorder {
    // Wraps the recorder the run would otherwise call and watches the simulator's exchange count.
    // Both are held by reference, so they must outlive the check.
    OrderCheck(PublishRecorder& inner, relaysim::RelaySim& sim) : inner(inner), sim(sim) {}
    void publishing(int row, PostKind kind, const std::string& t1, const std::string& t2,
                    const std::string& address) override {
        exchanges_before = sim.service_exchanges().size();
        inner.publishing(row, kind, t1, t2, address);
    }
    void published(Outcome outcome, int status, const std::string& reference,
                   int attempts) override {
        // One entry per row: the exchanges made since that row's publishing step, for example 2
        // for a picture row's upload and status request.
        exchanges_during.push_back(sim.service_exchanges().size() - exchanges_before);
        inner.published(outcome, status, reference, attempts);
    }
    PublishRecorder& inner;
    relaysim::RelaySim& sim;
    std::size_t exchanges_before = 0;
    std::vector<std::size_t> exchanges_during;
};

class RunJournalTest : public ServiceTest {
  protected:
    // The journal lives in a per-test directory, and messages the recorder reports collect in
    // reports, which stays empty while writes succeed. The run calls the OrderCheck, which passes
    // each step on to the journal recorder.
    void SetUp() override {
        ServiceTest::SetUp();
        login_as_demo();
        window.aid_text = "12";
        window.interval = "0";  // no countdown between rows
        dir = temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        recorder = std::make_unique<journal::Recorder>(
            dir / "journal.sqlite3", [this](const std::string& m) { reports.push_back(m); });
        journal_recorder =
            std::make_unique<JournalPublishRecorder>(*recorder, window, sim->host(), "window");
        // This workbook path is stored in every attempt the recorder writes.
        journal_recorder->set_workbook("/data/posts.xls");
        order = std::make_unique<OrderCheck>(*journal_recorder, *sim);
        ctx->recorder = order.get();
    }
    void TearDown() override { fs::remove_all(dir); }

    // records() lists the newest first (later checks read the latest at index 0), so this reverses
    // them into publishing order.
    std::vector<journal::Record> records_oldest_first() {
        auto records = recorder->journal()->records();
        return {records.rbegin(), records.rend()};
    }

    fs::path dir;
    std::vector<std::string> reports;
    std::unique_ptr<journal::Recorder> recorder;
    std::unique_ptr<JournalPublishRecorder> journal_recorder;
    std::unique_ptr<OrderCheck> order;
};

TEST_F(RunJournalTest, EveryKindIsRecordedAroundItsExchanges) {
    // One row of each kind: text, picture, and long through a 281-byte first column.
    fill_posts(posts, {{cp936("你好"), "b", ""},
                       {"pic", "", "http://127.0.0.1/1.png"},
                       {repeat("L", 281), "", ""}});
    SendingRun run(*ctx);
    run();

    const auto records = records_oldest_first();
    ASSERT_EQ(records.size(), 3u);
    const auto published = sim->posts();
    ASSERT_EQ(published.size(), 3u);
    const char* kinds[] = {"text", "picture", "long"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& r = records[i];
        EXPECT_EQ(r.outcome, journal::Outcome::accepted);
        EXPECT_EQ(r.http_status, 200);
        EXPECT_EQ(r.attempt.kind, kinds[i]);
        // attempt.row is the list index plus 2; for example, index 0 is recorded as row 2.
        EXPECT_EQ(r.attempt.row, static_cast<int>(i) + 2);
        EXPECT_EQ(r.attempt.account, "demo");
        EXPECT_EQ(r.attempt.host, sim->host());
        EXPECT_EQ(r.attempt.workbook, "/data/posts.xls");
        EXPECT_EQ(r.attempt.origin, "window");
        EXPECT_EQ(r.attempt.text1, posts.get_cell(static_cast<int>(i), 0));
        EXPECT_EQ(r.picture_reference, published[i].imgurl);
        ASSERT_TRUE(r.ended_ms);
        // The end time is set once the row completes and is never earlier than its start.
        EXPECT_GE(*r.ended_ms, r.attempt.started_ms);
    }
    EXPECT_EQ(records[0].picture_reference, "");
    EXPECT_NE(records[1].picture_reference, "");
    // Every exchange of a row happened between its two steps.
    EXPECT_EQ(order->exchanges_during, (std::vector<std::size_t>{1, 2, 2}));
    EXPECT_TRUE(reports.empty());
    // The window's marks are as before.
    EXPECT_EQ(posts.get_cell(2, 3), cp936("已发布"));
}

TEST_F(RunJournalTest, RefusalsAreRecordedAsFailedWithTheirStatus) {
    fill_posts(posts, {{"pic", "", "http://127.0.0.1/1.png"}, {"text", "", ""}});
    // The upload error makes the picture row fail with status 500 and no reference; the failing
    // status request then fails the text row with 500 as well.
    sim->set_upload_failure(relaysim::UploadFailure::error);
    sim->set_status_fails(true);
    SendingRun run(*ctx);
    run();
    const auto records = records_oldest_first();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, journal::Outcome::failed);
    EXPECT_EQ(records[0].http_status, 500);
    EXPECT_EQ(records[0].picture_reference, "");
    EXPECT_EQ(records[1].outcome, journal::Outcome::failed);
    EXPECT_EQ(records[1].http_status, 500);
    EXPECT_EQ(posts.get_cell(0, 3), cp936("发布失败"));

    // A picture upload cut without an answer: the status never went out.
    sim->set_status_fails(false);
    sim->set_fault("picture", {relaysim::RouteFault::Kind::close, 1});
    fill_posts(posts, {{"pic", "", "http://127.0.0.1/1.png"}});
    run();
    // Not reversed here, so after[0] is the newest record, the picture row just run.
    const auto after = recorder->journal()->records();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].outcome, journal::Outcome::failed);
    EXPECT_FALSE(after[0].http_status) << "no answer, no status";
}

// The status request reached the service and no answer came back: the post may be on the
// timeline, so the record says neither failed nor cancelled, whatever ended the wait.
TEST_F(RunJournalTest, StatusRequestSentWithoutAnAnswerIsUnknown) {
    using Kind = relaysim::RouteFault::Kind;
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Kind kind;
        WebRequestLimits limits;
        bool cancel;  // the window closes while the service is silent
    };
    // Judged by what each case expects, the second field is the stall limit and the third is the
    // exchange limit; 500 ms and 700 ms trip long before the 10 s values.
    const WebRequestLimits stall_limit{2000ms, 500ms, 10000ms};
    const WebRequestLimits time_limit{2000ms, 10000ms, 700ms};
    const WebRequestLimits long_limits{2000ms, 10000ms, 10000ms};
    const Case cases[] = {
        {"stalls past the stall limit", Kind::stall, stall_limit, false},
        {"stalls past the exchange limit", Kind::stall, time_limit, false},
        {"stalls until the window closes", Kind::stall, long_limits, true},
        {"resets", Kind::reset, long_limits, false},
        {"closes without an answer", Kind::close, long_limits, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_web_request_limits(c.limits);
        sim->set_fault("status", {c.kind, 1});
        fill_posts(posts, {{"pic", "", "http://127.0.0.1/1.png"}});
        std::thread closer;
        // In the cancel case, a thread calls cancel_exchanges after 300 ms, while the status
        // request is still stalled under the 10 s limits.
        if (c.cancel) {
            closer = std::thread([] {
                std::this_thread::sleep_for(300ms);
                cancel_exchanges();
            });
        }
        SendingRun run(*ctx);
        const auto started = std::chrono::steady_clock::now();
        run();
        // The thread is joined before exchanges are allowed again, so a late cancel cannot call
        // off the next case's requests.
        if (closer.joinable()) closer.join();
        allow_exchanges();
        // Every way of ending must finish within 5 s, well short of the 10 s limits.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        const auto last = recorder->journal()->records().at(0);
        EXPECT_EQ(journal::outcome_name(last.outcome), "unknown");
        EXPECT_FALSE(last.http_status);
        // The reference is there because the picture upload was answered before the status request
        // went out.
        EXPECT_NE(last.picture_reference, "") << "the upload before it was answered";
        EXPECT_EQ(posts.get_cell(0, 3), cp936("发布失败")) << "the row's mark is unchanged";
        // The last exchange is the status request, so it did reach the service.
        EXPECT_EQ(sim->service_exchanges().back().target, "/?c=upload&m=upload");
    }
    // Restores the default limits so that later tests are not affected.
    set_web_request_limits(WebRequestLimits{});
}

TEST_F(RunJournalTest, StopDuringAPublicationRecordsItCancelled) {
    fill_posts(posts, {{"pic", "", "http://127.0.0.1/1.png"}, {"text", "", ""}});
    std::atomic<bool> stop{false};
    // The run checks the flag that ctx->stop points at. Setting it during a publish lets that
    // publish end as cancelled and starts no further pass.
    ctx->stop = &stop;
    // The aid is read after the picture upload: the stop comes while that one runs.
    window.on_aid_read = [&] { stop = true; };
    SendingRun run(*ctx);
    run();
    const auto records = records_oldest_first();
    ASSERT_EQ(records.size(), 1u) << "no pass begins after the stop";
    EXPECT_EQ(records[0].outcome, journal::Outcome::cancelled);
    EXPECT_EQ(records[0].http_status, 200) << "the upload in flight completed";
    EXPECT_NE(records[0].picture_reference, "");
    // Only the upload went out; the status request was never sent.
    EXPECT_EQ(sim->service_exchanges().size(), 1u);
    EXPECT_TRUE(sim->posts().empty());
}

TEST_F(RunJournalTest, ExchangesCalledOffRecordTheRowCancelled) {
    fill_posts(posts, {{"pic", "", "http://127.0.0.1/1.png"}});
    // As when the window closes between the upload and the status request.
    window.on_aid_read = [] { cancel_exchanges(); };
    SendingRun run(*ctx);
    run();
    // Exchanges stay called off until allow_exchanges runs, so they are allowed again before the
    // checks and before later tests.
    allow_exchanges();
    const auto records = records_oldest_first();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, journal::Outcome::cancelled);
    EXPECT_TRUE(sim->posts().empty());
    EXPECT_EQ(posts.get_cell(0, 3), cp936("发布失败"));
}

// A journal that cannot be written, in a child process so a read-only mount stays its own.
enum class Unwritable { read_only_mount, folder_is_a_file };

// Lets gtest print the parameter by name in its messages.
void PrintTo(Unwritable how, std::ostream* os) {
    *os << (how == Unwritable::read_only_mount ? "read_only_mount" : "folder_is_a_file");
}

class UnwritableJournalTest : public ::testing::TestWithParam<Unwritable> {};

// Exit codes of the child: 0 fine, 77 no right to mount, others name the failed check.
int run_with_unwritable_journal(Unwritable how, const fs::path& dir) {
    fs::path journal_path = dir / "pushdesk" / "journal.sqlite3";
    if (how == Unwritable::read_only_mount) {
        // A private mount namespace, with / made recursively private, keeps the tmpfs and its
        // read-only remount inside this child.
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        // A 4 MB tmpfs over the test directory puts the journal on a disk the child can make
        // read-only.
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m") != 0) return 77;
        {
            // A journal with a record already in it, then the disk goes read-only.
            auto j = journal::Journal::open(journal_path, nullptr);
            // Opening the journal and beginning one attempt creates the journal file; the journal
            // is closed at the end of this block, before the remount.
            if (!j || !j->begin(journal::Attempt{})) return 10;
        }
        if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return 77;
        }
    } else {
        // A plain file named pushdesk takes the place of the journal's folder, so the journal
        // cannot be created beneath it.
        std::ofstream(dir / "pushdesk") << "not a folder";
    }

    relaysim::Options options;
    options.port = 0;
    options.accounts["demo"] = "demo123";
    relaysim::RelaySim sim(options);
    // A start result of 0 counts as the simulator failing to start.
    if (sim.start() == 0) return 11;
    set_cookie_store_path(fs::path());
    FakeClock clock;
    FakeWaiter waiter{clock};
    FakeWindow window;
    window.name = "demo";
    window.pw = "demo123";
    // An interval of 1 gives each of the three rows a 60-step countdown, 180 in all.
    window.interval = "1";
    PostList posts;
    ServiceContext ctx{sim.host(), window, posts, clock, waiter};
    service_login(ctx);
    int reports = 0;
    journal::Recorder recorder(journal_path, [&](const std::string&) { ++reports; });
    JournalPublishRecorder journal_recorder(recorder, window, sim.host(), "window");
    ctx.recorder = &journal_recorder;
    fill_posts(posts, {{"one", "", ""}, {"two", "", ""}, {"three", "", ""}});
    SendingRun run(ctx);
    run();
    if (sim.posts().size() != 3) return 12;
    if (waiter.steps != 180) return 13;  // every countdown ran in full
    // Exactly one report for the whole run: the journal failure is told once, not once per row,
    // while posting and countdowns carry on.
    if (reports != 1) return 14;
    if (posts.get_cell(2, 3) != cp936("已发布")) return 15;
    return 0;
}

TEST_P(UnwritableJournalTest, RunGoesOnAndTellsOnce) {
    const fs::path dir = temp_dir(GetParam() == Unwritable::read_only_mount ? "ro" : "file");
    const pid_t child = ::fork();
    // The child runs the scenario and leaves through _exit, which skips the exit handlers and
    // stdio flushing copied from the test process; the parent learns the result from the exit code
    // alone.
    if (child == 0) ::_exit(run_with_unwritable_journal(GetParam(), dir));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The directory is removed before the assertions, so it is gone even if one of them fails.
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 77 means the child was not allowed to mount, so the case is skipped rather than
    // failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount a read-only disk here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Journal, UnwritableJournalTest,
                         ::testing::Values(Unwritable::read_only_mount,
                                           Unwritable::folder_is_a_file),
                         [](const auto& info) {
                             // Gives each instance a readable test name from its parameter.
                             return info.param == Unwritable::read_only_mount
                                        ? std::string("ReadOnlyMount")
                                        : std::string("FolderIsAFile");
                         });

}  // namespace
}  // namespace pushdesk::testing
