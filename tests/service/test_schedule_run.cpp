// The sending run on a timed sheet: rows with a send time wait for it, late ones are missed,
// quiet hours hold posts, a pause holds the run, and jitter spreads the intervals.
#include <atomic>

#include "posts/import.h"
#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

using namespace std::chrono_literals;

struct Utc final : plan::Zone {
    std::chrono::seconds offset_at(plan::Instant) const override { return 0s; }
};

// Records what the run tells a recorder, with the wall clock of each event.
struct TimedRecorder final : PublishRecorder {
    std::function<std::int64_t()> now;
    std::vector<std::pair<int, std::int64_t>> sent;  // row, when
    std::vector<std::pair<int, PassedOver>> passed;
    std::vector<bool> pauses;
    void publishing(int row, PostKind, const std::string&, const std::string&,
                    const std::string&) override {
        sent.emplace_back(row, now());
    }
    void published(Outcome, int, const std::string&, int) override {}
    void passed_over(int row, PassedOver why, PostKind, const std::string&, const std::string&,
                     const std::string&) override {
        passed.emplace_back(row, why);
    }
    void paused(bool held) override { pauses.push_back(held); }
};

// 2026-03-01 10:00:00 UTC, in Unix milliseconds.
constexpr std::int64_t kTen = 1772359200000;

class ScheduleRunTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        login_as_demo();
        window.aid_text = "12";
        start_clock = clock.now;
        ctx->timing.now_ms = [this] { return wall(); };
        ctx->timing.zone = &utc;
        recorder.now = [this] { return wall(); };
        ctx->recorder = &recorder;
    }
    std::int64_t wall() const {
        return kTen + offset_ms + static_cast<std::int64_t>(clock.now - start_clock);
    }
    // The four post columns and, when any row has one, the send-time column.
    void fill(const std::vector<std::vector<std::string>>& rows) {
        fill_posts(posts, {});
        posts.add_column(send_time_title(), 125);
        for (const auto& cells : rows) {
            const int row = posts.add_row();
            for (std::size_t c = 0; c < cells.size(); ++c) {
                posts.set_cell(row, c < 3 ? static_cast<int>(c) : 4, cells[c]);
            }
        }
        posts.row_count = static_cast<int>(rows.size());
        posts.next_row = 0;
    }
    std::int64_t seconds_after_ten(std::size_t sent_index) const {
        return (recorder.sent.at(sent_index).second - kTen) / 1000;
    }
    std::vector<std::string> sim_texts() const {
        std::vector<std::string> out;
        for (const auto& p : sim->posts()) out.push_back(p.status);
        return out;
    }

    Utc utc;
    TimedRecorder recorder;
    std::uint64_t start_clock = 0;
    std::int64_t offset_ms = 0;  // where in its second the run starts
};

TEST_F(ScheduleRunTest, RowsGoAtTheirTimesUntimedOnesAnIntervalAfterAndLateOnesAreMissed) {
    fill({{"a", "", "", "2026-03-01 10:00:30"},
          {"b", "", "", ""},
          {"c", "", "", "2026-03-01 09:00"},
          {"d", "", "", "next tuesday"},
          {"e", "", "", "2026/3/1 10:05"}});
    window.interval = "1";
    SendingRun run(*ctx);
    run();

    ASSERT_EQ(recorder.sent.size(), 3u);
    EXPECT_EQ(recorder.sent[0].first, 0);
    EXPECT_EQ(recorder.sent[1].first, 1);
    EXPECT_EQ(recorder.sent[2].first, 4);
    // The fake steps run a millisecond long each: a post may come a second late, never early.
    EXPECT_EQ(seconds_after_ten(0), 30);
    EXPECT_NEAR(seconds_after_ten(1), 90, 1);
    EXPECT_NEAR(seconds_after_ten(2), 300, 1);
    EXPECT_GE(seconds_after_ten(2), 300);
    EXPECT_EQ(sim_texts(), (std::vector<std::string>{"a ", "b ", "e "}));
    const std::vector<std::string> marks{cp936("已发布"), cp936("已发布"), cp936("已错过"),
                                         cp936("时间无效"), cp936("已发布")};
    for (int row = 0; row < 5; ++row) EXPECT_EQ(posts.get_cell(row, 3), marks[row]) << row;
    EXPECT_EQ(recorder.passed, (std::vector<std::pair<int, PublishRecorder::PassedOver>>{
                                   {2, PublishRecorder::PassedOver::missed},
                                   {3, PublishRecorder::PassedOver::unreadable_time}}));
    // The wait for the first row counts down the seconds to its time.
    EXPECT_EQ(window.countdowns.front(), cp936("倒计时还剩29秒"));
}

TEST_F(ScheduleRunTest, ATimedRowGoesAtItsTimeToTheMillisecondButNeverInsideTheGap) {
    offset_ms = 700;  // whole-second steps from 10:00:00.7 would end 0.7 s late
    fill({{"a", "", "", "2026-03-01 10:00:30"},
          {"b", "", "", "2026-03-01 10:02:00"},
          {"c", "", "", ""},
          {"d", "", "", "2026-03-01 10:04:00"}});
    window.interval = "1";
    SendingRun run(*ctx);
    run();

    ASSERT_EQ(recorder.sent.size(), 4u);
    const auto late = [&](std::size_t i, std::int64_t due_ms) {
        return recorder.sent.at(i).second - (kTen + due_ms);
    };
    // Each fake step runs a millisecond over; the last one ends at the time itself.
    for (const auto& [i, due] : {std::pair{0, 30'000}, {1, 120'000}}) {
        EXPECT_GE(late(i, due), 0) << i;
        EXPECT_LE(late(i, due), 5) << i;
    }
    // An untimed row still waits its whole interval in whole steps.
    EXPECT_GE(recorder.sent[2].second - recorder.sent[1].second, 60'000);
    EXPECT_LE(recorder.sent[2].second - recorder.sent[1].second, 60'100);
    // d's time is the planner's minute after c's second, less than a minute after c itself
    // (c went at .061 into its second or later): it keeps the whole minute.
    EXPECT_GE(recorder.sent[3].second - recorder.sent[2].second, 60'000);
}

TEST_F(ScheduleRunTest, AMissedSlotNeverDrainsABacklogAtOnce) {
    // Started an hour late: every timed row is past the grace, the untimed ones keep their
    // interval, so nothing goes out in a burst.
    fill({{"a", "", "", "2026-03-01 08:50"},
          {"b", "", "", "2026-03-01 08:55"},
          {"c", "", "", ""},
          {"d", "", "", "2026-03-01 09:50"},  // 10 minutes late: inside the grace
          {"e", "", "", ""}});
    window.interval = "2";
    SendingRun run(*ctx);
    run();
    ASSERT_EQ(recorder.sent.size(), 3u);
    EXPECT_EQ(seconds_after_ten(0), 0);         // c, at once
    EXPECT_NEAR(seconds_after_ten(1), 60, 1);   // d, a minute after c: its time is long past
    EXPECT_NEAR(seconds_after_ten(2), 180, 1);  // e, an interval after d
    EXPECT_EQ(posts.get_cell(0, 3), cp936("已错过"));
    EXPECT_EQ(posts.get_cell(1, 3), cp936("已错过"));
}

TEST_F(ScheduleRunTest, QuietHoursHoldThePostAndSaySoUntilTheyEnd) {
    fill({{"a", "", "", ""}, {"b", "", "", ""}});
    ctx->timing.settings.quiet = plan::QuietHours{9 * 60 + 30, 10 * 60 + 3};
    window.interval = "1";
    SendingRun run(*ctx);
    run();
    ASSERT_EQ(recorder.sent.size(), 2u);
    EXPECT_NEAR(seconds_after_ten(0), 180, 1);
    EXPECT_NEAR(seconds_after_ten(1), 240, 1);
    EXPECT_EQ(window.countdowns.front(), quiet_caption("10:03"));
    EXPECT_EQ(quiet_caption("07:00"), cp936("静默至07:00"));
}

TEST_F(ScheduleRunTest, APauseHoldsTheRunAndTheNextRowTakesAFreshIntervalAfterIt) {
    fill({{"a"}, {"b"}});
    std::atomic<bool> paused{false};
    ctx->paused = &paused;
    window.interval = "1";
    int held_steps = 0;
    waiter.during_step = [&](int step) {
        if (step == 20) paused = true;  // a third into the wait after the first post
        if (paused && ++held_steps == 100) paused = false;
    };
    SendingRun run(*ctx);
    run();
    ASSERT_EQ(recorder.sent.size(), 2u);
    // 20 s counted, 100 s held, then a whole interval from the resume.
    EXPECT_NEAR(seconds_after_ten(1), 20 + 100 + 60, 2);
    EXPECT_EQ(recorder.pauses, (std::vector<bool>{true, false}));
    EXPECT_NE(std::find(window.countdowns.begin(), window.countdowns.end(), paused_caption()),
              window.countdowns.end());
    EXPECT_EQ(sim->posts().size(), 2u);
}

TEST_F(ScheduleRunTest, JitterSpreadsTheIntervalButNeverBelowAMinute) {
    fill({{"a"}, {"b"}, {"c"}});
    ctx->timing.settings.jitter_percent = 50;
    ctx->timing.random = [] { return 0.0; };  // the shortest wait the jitter allows
    window.interval = "10";
    SendingRun run(*ctx);
    run();
    ASSERT_EQ(recorder.sent.size(), 3u);
    EXPECT_NEAR(seconds_after_ten(1), 300, 1);
    EXPECT_NEAR(seconds_after_ten(2), 600, 2);

    recorder.sent.clear();
    start_clock = clock.now;
    fill({{"a"}, {"b"}});
    window.interval = "1";
    run();
    ASSERT_EQ(recorder.sent.size(), 2u);
    EXPECT_NEAR(seconds_after_ten(1), 60, 1);  // half a minute would be under the floor
}

}  // namespace
}  // namespace pushdesk::testing
