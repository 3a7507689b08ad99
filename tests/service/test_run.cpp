/*
 * Drives SendingRun through the service fixture's fake window, post list, clock, waiter and relay
 * simulator. The tests check what a run publishes, how it marks each row, which requests reach the
 * service and how many countdown steps it waits. Each test fills the list with fill_posts and then
 * calls the runner. The waiter.during_step and window.on_aid_read hooks let a test act in the
 * middle of a wait or a publish, for example with a second click, a login or a new import. The
 * countdown captions the window should show are built by caption and minute_of_captions.
 */
#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

// Builds the countdown text the window should show with the given number of seconds left, in code
// page 936 like the window's other strings.
std::string caption(long long seconds) {
    return cp936("倒计时还剩") + std::to_string(seconds) + cp936("秒");
}

// Sixty captions, from 59 down to 0: what one minute of interval puts on the window, one caption
// per waiter step.
std::vector<std::string> minute_of_captions() {
    std::vector<std::string> out;
    for (int s = 59; s >= 0; --s) out.push_back(caption(s));
    return out;
}

class RunTest : public ServiceTest {
  protected:
    // Every test starts logged in as the demo account with aid text 12, and gets its own
    // SendingRun bound to the fixture's context, so no run state passes from one test to the next.
    void SetUp() override {
        ServiceTest::SetUp();
        login_as_demo();
        window.aid_text = "12";
        runner = std::make_unique<SendingRun>(*ctx);
    }
    void run() { (*runner)(); }
    std::unique_ptr<SendingRun> runner;
};

TEST_F(RunTest, TenRowsWithOneMinuteIntervals) {
    // Rows cycle through three kinds by i % 3: text for 0, 3, 6 and 9; a picture for 1, 4 and 7;
    // and for 2, 5 and 8 a first column of 281 bytes, which makes the post long.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 0) rows.push_back({"text" + n, "", ""});
        if (i % 3 == 1) rows.push_back({"pic" + n, "", "http://127.0.0.1/" + n + ".png"});
        if (i % 3 == 2) rows.push_back({repeat("L", 281), n, ""});
    }
    fill_posts(posts, rows);
    window.interval = "1";
    run();

    // With an interval of 1, each of the 10 rows waits 60 steps, 600 in all, and the fake clock
    // must end 600 × 1001 units past its start of 1'000'000.
    EXPECT_EQ(waiter.steps, 600);
    EXPECT_EQ(clock.now - 1'000'000, 600u * 1001u);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        for (const auto& c : minute_of_captions()) expected.push_back(c);
    }
    EXPECT_EQ(window.countdowns, expected);
    // Column 3 holds each row's mark. Every row must show the published mark, next_row must end
    // past the last row, and the selection must stay on row 9.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(posts.get_cell(i, 3), cp936("已发布")) << i;
    EXPECT_EQ(posts.next_row, 10);
    EXPECT_EQ(posts.selected_row(), 9);
    // Kinds in order: text, picture (2 exchanges), long (2 exchanges).
    EXPECT_EQ(sim->service_exchanges().size(), 4u * 1 + 3u * 2 + 3u * 2);
    EXPECT_EQ(sim->posts().size(), 10u);
    // The last row was a text post: both boxes left unticked.
    EXPECT_FALSE(window.picture);
    EXPECT_FALSE(window.longpost);
    EXPECT_FALSE(runner->active());
}

TEST_F(RunTest, KindFollowsLengthThenPictureColumn) {
    // 140 two-byte characters make exactly 280 bytes of code page 936, the edge of the long kind:
    // a post is long only when both columns together pass 280 bytes.
    const std::string cjk140 = repeat(cp936("字"), 140);
    struct Case {
        const char* name;
        std::string c1, c2, address;
        bool picture, longpost;
        std::vector<std::string> targets;
    } cases[] = {
        {"exactly 280 bytes is not long",
         cjk140,
         "",
         "",
         false,
         false,
         {"POST /?c=upload&m=upload"}},
        {"281 bytes is long",
         cjk140,
         "x",
         "",
         false,
         true,
         {"POST /?c=ajax&m=upload_changweibo", "POST /?c=upload&m=upload"}},
        // The euro sign is one byte of code page 936, whatever its size elsewhere.
        {"euro signs count one byte each",
         repeat(cp936("字"), 139) + cp936("€€"),
         "",
         "",
         false,
         false,
         {"POST /?c=upload&m=upload"}},
        {"a euro sign past 280 bytes is long",
         repeat(cp936("字"), 139) + cp936("€€"),
         cp936("€"),
         "",
         false,
         true,
         {"POST /?c=ajax&m=upload_changweibo", "POST /?c=upload&m=upload"}},
        {"the two columns add up",
         repeat("a", 200),
         repeat("b", 81),
         "",
         false,
         true,
         {"POST /?c=ajax&m=upload_changweibo", "POST /?c=upload&m=upload"}},
        {"long wins over a picture",
         cjk140,
         cp936("字"),
         "http://127.0.0.1/x.png",
         false,
         true,
         {"POST /?c=ajax&m=upload_changweibo", "POST /?c=upload&m=upload"}},
        {"280 bytes with a picture",
         cjk140,
         "",
         "http://127.0.0.1/x.png",
         true,
         false,
         {"POST /?c=ajax&m=upload_url_img", "POST /?c=upload&m=upload"}},
        {"a blank address still counts",
         "a",
         "b",
         " ",
         true,
         false,
         {"POST /?c=ajax&m=upload_url_img", "POST /?c=upload&m=upload"}},
    };
    // Interval 0 means no countdown runs, and each case refills a single row, so each run
    // publishes exactly that row.
    window.interval = "0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the exchanges first means targets() holds only this case's requests.
        sim->clear_exchanges();
        fill_posts(posts, {{c.c1, c.c2, c.address}});
        // Boxes ticked by hand beforehand change nothing.
        window.picture = !c.picture;
        window.longpost = !c.longpost;
        run();
        // Each box follows the kind the run chose; for example, the last case's address of one
        // space still picks the picture kind and ticks picture.
        EXPECT_EQ(window.picture, c.picture);
        EXPECT_EQ(window.longpost, c.longpost);
        EXPECT_EQ(targets(), c.targets);
        EXPECT_EQ(posts.get_cell(0, 3), cp936("已发布"));
    }
}

TEST_F(RunTest, IntervalIsReadAsAnIntegerAfterEachPost) {
    struct Case {
        std::string text;
        int steps;
        std::string first;
    } cases[] = {
        {"2", 120, caption(119)},
        {cp936("１"), 60, caption(59)},  // full-width digit
        {" 1x", 60, caption(59)},
        {"0", 0, ""},
        {"", 0, ""},
        {"abc", 0, ""},
        {"-3", 0, ""},
    };
    // Each case fills one row, so the only wait is the one after it. The interval starts as 9 and
    // is swapped by on_aid_read, so a run that read it at the start would wait 540 steps instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fill_posts(posts, {{"a", "", ""}});
        window.countdowns.clear();
        window.countdown = "unchanged";
        waiter.steps = 0;
        window.interval = "9";
        // The interval is read after the row is published, not when the run starts.
        window.on_aid_read = [&] { window.interval = c.text; };
        run();
        // " 1x" and the full-width digit both read as 1, giving 60 steps. Zero, empty text,
        // letters and negatives skip the wait and leave the countdown text as it was.
        EXPECT_EQ(waiter.steps, c.steps);
        if (c.steps == 0) {
            EXPECT_EQ(window.countdown, "unchanged");
        } else {
            EXPECT_EQ(window.countdowns.front(), c.first);
            // After a full wait the window is left on the caption for 0 seconds.
            EXPECT_EQ(window.countdown, caption(0));
        }
    }
}

TEST_F(RunTest, EmptyListTouchesNothing) {
    // With no rows, the run sends nothing, leaves the picture box and the countdown untouched, and
    // keeps the cursor at 0.
    fill_posts(posts, {});
    window.picture = true;
    window.countdown = "before";
    run();
    EXPECT_TRUE(sim->service_exchanges().empty());
    EXPECT_TRUE(window.picture);
    EXPECT_EQ(window.countdown, "before");
    EXPECT_EQ(posts.next_row, 0);
}

TEST_F(RunTest, FinishedRunOrCursorPastTheEndDoesNothing) {
    fill_posts(posts, {{"a", "", ""}, {"b", "", ""}});
    run();
    ASSERT_EQ(posts.next_row, 2);
    sim->clear_exchanges();
    const int steps = waiter.steps;
    // next_row already equals the row count, so this call publishes nothing and waits no steps.
    run();  // a second click with no import between
    EXPECT_TRUE(sim->service_exchanges().empty());
    EXPECT_EQ(waiter.steps, steps);
    EXPECT_EQ(posts.next_row, 2);
}

TEST_F(RunTest, ClickDuringARunIsIgnored) {
    fill_posts(posts, {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}});
    // The second call comes at step 10 of the first wait while the run is active and is ignored,
    // so there are only 3 posts and 180 steps, three countdowns of 60.
    waiter.during_step = [&](int step) {
        if (step == 10) run();
    };
    run();
    EXPECT_EQ(sim->posts().size(), 3u);
    EXPECT_EQ(waiter.steps, 180);
    EXPECT_EQ(posts.next_row, 3);
}

TEST_F(RunTest, FailedPostIsMarkedAndTheRunGoesOn) {
    fill_posts(posts, {{"a", "", "http://127.0.0.1/x.png"}, {"b", "", ""}, {"c", "", ""}});
    sim->set_upload_failure(relaysim::UploadFailure::no_markers);
    // Row 0 fails at its picture upload. The status failure is switched on during the wait after
    // row 0 and off during the wait after row 1, so only row 1's status request meets it.
    waiter.during_step = [&](int step) {
        if (step == 60) sim->set_status_fails(true);
        if (step == 120) sim->set_status_fails(false);
    };
    run();
    EXPECT_EQ(posts.get_cell(0, 3), cp936("发布失败"));
    EXPECT_EQ(posts.get_cell(1, 3), cp936("发布失败"));
    EXPECT_EQ(posts.get_cell(2, 3), cp936("已发布"));
    EXPECT_EQ(waiter.steps, 180) << "a failed row still waits out its interval";
    ASSERT_EQ(sim->posts().size(), 1u);
    // Only row 2 reached the timeline; its status text arrives as the first column followed by a
    // space.
    EXPECT_EQ(sim->posts()[0].status, "c ");
}

TEST_F(RunTest, LoginDuringAWaitAppliesToTheNextPost) {
    fill_posts(posts, {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}});
    // The wrong password at step 30 applies to row 1, whose status request is still sent but
    // fails; the right one at step 90 brings back row 2. Each login appears as logout, login, then
    // GET /.
    waiter.during_step = [&](int step) {
        if (step == 30) {
            window.pw = "wrong";
            service_login(*ctx);
        }
        if (step == 90) {
            window.pw = "demo123";
            service_login(*ctx);
        }
    };
    run();
    EXPECT_EQ(posts.get_cell(0, 3), cp936("已发布"));
    EXPECT_EQ(posts.get_cell(1, 3), cp936("发布失败"));
    EXPECT_EQ(posts.get_cell(2, 3), cp936("已发布"));
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "POST /?c=upload&m=upload", "GET /?c=login&m=index_logout",
                             "POST /?c=login&m=index_login", "GET /", "POST /?c=upload&m=upload",
                             "GET /?c=login&m=index_logout", "POST /?c=login&m=index_login",
                             "GET /", "POST /?c=upload&m=upload"}));
}

TEST_F(RunTest, ImportDuringAWaitRestartsOnTheNewListWithTheOldPassCount) {
    fill_posts(posts, {{"a", "", ""}, {"b", "", ""}});
    // At step 5 of the wait after "a", the list is replaced with three rows. The run still makes
    // the two passes counted from the old list, so its second pass publishes "x", row 0 of the new
    // list, and stops with next_row at 1.
    waiter.during_step = [&](int step) {
        if (step == 5) fill_posts(posts, {{"x", "", ""}, {"y", "", ""}, {"z", "", ""}});
    };
    run();
    std::vector<std::string> statuses;
    for (const auto& p : sim->posts()) statuses.push_back(p.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"a ", "x "}));
    EXPECT_EQ(posts.get_cell(0, 3), cp936("已发布"));
    EXPECT_EQ(posts.get_cell(1, 3), "");
    EXPECT_EQ(posts.next_row, 1);
}

TEST_F(RunTest, ImportDuringThePublishingOfRowZeroLeavesTheNewListAlone) {
    fill_posts(posts, {{"a", "", ""}, {"b", "", ""}});
    // The aid is read while the status form is built: the import lands mid-publish, and
    // the new list's cursor is 0, the same value the run holds.
    window.on_aid_read = [&] {
        // Clearing the hook first makes the import happen once, on the first aid read only.
        window.on_aid_read = nullptr;
        fill_posts(posts, {{"x", "", ""}, {"y", "", ""}, {"z", "", ""}});
    };
    run();
    std::vector<std::string> statuses;
    for (const auto& p : sim->posts()) statuses.push_back(p.status);
    // "a" still reaches the service because its publish had already begun when the list changed.
    EXPECT_EQ(statuses, (std::vector<std::string>{"a ", "x "}));
    EXPECT_EQ(posts.get_cell(0, 3), cp936("已发布"));  // by the post of "x", not of "a"
    EXPECT_EQ(posts.get_cell(1, 3), "");
    EXPECT_EQ(posts.next_row, 1);
}

}  // namespace
}  // namespace pushdesk::testing
