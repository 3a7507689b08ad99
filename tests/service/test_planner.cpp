// The planner: parsing of send times and quiet hours, local times across zone changes, and
// the plan's promises over many random sheets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "service/planner.h"
#include "service/stored_timing.h"

namespace pushdesk::plan {
namespace {

using std::chrono::hours;

// Builds an Instant from a UTC calendar date and time. The days since the epoch come from
// sys_days, and the hours, minutes and seconds are added on top. For example, utc(2024, 5, 1, 2,
// 0) is 02:00 UTC on 1 May 2024.
Instant utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return Instant{std::chrono::sys_days{
               std::chrono::year_month_day{std::chrono::year{y},
                                           std::chrono::month{static_cast<unsigned>(mo)},
                                           std::chrono::day{static_cast<unsigned>(d)}}}
                       .time_since_epoch()} +
           hours{h} + minutes{mi} + seconds{s};
}

// A zone of one fixed offset, for plans whose zone is not the point.
struct FixedZone final : Zone {
    seconds offset;
    explicit FixedZone(seconds o) : offset(o) {}
    // Every instant gets the same offset, so this zone has no gaps or overlaps.
    seconds offset_at(Instant) const override { return offset; }
};

// Sets TZ for one scope and reads it into the C library.
class ScopedTz {
  public:
    // Any earlier TZ is kept so the destructor can restore it, or remove TZ if none was set. tzset
    // is called after each change so the C library rereads the zone.
    explicit ScopedTz(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Empty when TZ was unset on entry.
    std::optional<std::string> old_;
};

// parse_local_time and read_local_time must agree on every case. Accepted forms use '-' or '/'
// with or without leading zeros, seconds are optional, surrounding spaces are allowed, and a date
// alone means midnight. Refused forms include a day not in that month or year, hour 24, minute 60,
// a one-digit minute or second, mixed separators, trailing text, a two-digit year, a serial
// number, and the empty text.
TEST(SendTime, ReadsBothFormsAndRefusesWhatDoesNotExist) {
    const struct {
        const char* text;
        std::optional<LocalTime> want;
    } cases[] = {
        {"2024-01-05 12:00", LocalTime{2024, 1, 5, 12, 0, 0}},
        {"2024-01-05 08:30:15", LocalTime{2024, 1, 5, 8, 30, 15}},
        {"  2024/1/5 8:05  ", LocalTime{2024, 1, 5, 8, 5, 0}},
        {"2024/12/31 23:59:59", LocalTime{2024, 12, 31, 23, 59, 59}},
        {"2024-02-29 00:00", LocalTime{2024, 2, 29, 0, 0, 0}},
        // A date-time cell as the import shows it, and one at midnight (its date alone).
        {"2024/1/5 9:00:00", LocalTime{2024, 1, 5, 9, 0, 0}},
        {"2024/1/5", LocalTime{2024, 1, 5, 0, 0, 0}},
        {"2024-01-05", LocalTime{2024, 1, 5, 0, 0, 0}},
        {"9:00:00", std::nullopt},
        {"2024-01-05 x", std::nullopt},
        {"2024-02-30 12:00", std::nullopt},
        {"2023-02-29 12:00", std::nullopt},
        {"2024-13-01 12:00", std::nullopt},
        {"2024-01-05 24:00", std::nullopt},
        {"2024-01-05 12:60", std::nullopt},
        {"2024-01-05 12:5", std::nullopt},
        {"2024-01-05 12:00:7", std::nullopt},
        {"2024-01/05 12:00", std::nullopt},
        {"2024-01-05 12:00 x", std::nullopt},
        {"24-01-05 12:00", std::nullopt},
        {"45296.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_local_time(c.text), c.want) << c.text;
        EXPECT_EQ(read_local_time(c.text).time, c.want) << c.text;
    }
}

// `history --since` reads its date the same way, and tells a day that does not exist from
// a text that is no date; it also takes ISO's "T", which a send-time cell does not.
TEST(SendTime, ReadingTellsNoSuchDayFromNoDate) {
    // no_such_time is true when the text has the shape of a date but names a day or hour that does
    // not exist, such as 31 April or 24:00. It is false for text that is no date at all.
    const struct {
        const char* text;
        std::optional<LocalTime> want;
        bool no_such_time;
    } cases[] = {
        {"2024-01-05T12:00", LocalTime{2024, 1, 5, 12, 0, 0}, false},
        {"2024-04-30T08:00:05", LocalTime{2024, 4, 30, 8, 0, 5}, false},
        {"2024-02-30", std::nullopt, true},
        {"2024-04-31T00:00:00", std::nullopt, true},
        {"2023-02-29 10:00", std::nullopt, true},
        {"2024-01-05 24:00", std::nullopt, true},
        {"yesterday", std::nullopt, false},
        {"2024-01-05X12:00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const LocalTimeReading reading = read_local_time(c.text);
        EXPECT_EQ(reading.time, c.want) << c.text;
        EXPECT_EQ(reading.no_such_time, c.no_such_time) << c.text;
    }
    // parse_local_time refuses the "T" form that read_local_time accepts.
    EXPECT_EQ(parse_local_time("2024-01-05T12:00"), std::nullopt);
}

// A blank cell has no time and is not unreadable, while text that is not a date has no time and is
// flagged unreadable.
TEST(SendTime, BlankCellsHaveNoTimeAndOthersAreReadOrUnreadable) {
    EXPECT_FALSE(read_row_time("  ").time);
    EXPECT_FALSE(read_row_time("  ").unreadable);
    EXPECT_EQ(read_row_time("2024/1/5 9:00:00").time, (LocalTime{2024, 1, 5, 9, 0, 0}));
    EXPECT_TRUE(read_row_time("next tuesday").unreadable);
    EXPECT_FALSE(read_row_time("next tuesday").time);
}

// Grace takes whole numbers from 0 to 1440 and jitter from 0 to 50, with spaces allowed around
// them. So 51 is a valid grace but not a valid jitter, and 1441, negatives, fractions, the empty
// text and words are valid as neither.
TEST(TimingSettings, GraceAndJitterAreWholeNumbersInTheirRange) {
    const struct {
        const char* text;
        std::optional<int> grace, jitter;
    } cases[] = {
        {"0", 0, 0},
        {" 15 ", 15, 15},
        {"50", 50, 50},
        {"51", 51, std::nullopt},
        {"1440", 1440, std::nullopt},
        {"1441", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"ten", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_grace_minutes(c.text), c.grace) << c.text;
        EXPECT_EQ(parse_jitter_percent(c.text), c.jitter) << c.text;
    }
}

// Spans are held as minutes after midnight, so "23:00-07:00" is {1380, 420}. contains includes the
// start and excludes the end, even when the span wraps midnight. A span whose start equals its end
// holds nothing.
TEST(QuietHoursSetting, ReadsSpansThatMayWrapMidnight) {
    EXPECT_EQ(parse_quiet_hours("23:00-07:00"), (QuietHours{23 * 60, 7 * 60}));
    EXPECT_EQ(parse_quiet_hours(" 9:30-12:00 "), (QuietHours{9 * 60 + 30, 12 * 60}));
    for (const char* bad : {"", "23:00", "23:00-7", "24:00-07:00", "23:00-07:60", "23-07", "a-b"}) {
        EXPECT_EQ(parse_quiet_hours(bad), std::nullopt) << bad;
    }
    const QuietHours night{23 * 60, 7 * 60}, day{9 * 60, 17 * 60};
    EXPECT_TRUE(night.contains(23 * 60));
    EXPECT_TRUE(night.contains(3 * 60));
    EXPECT_FALSE(night.contains(7 * 60));
    EXPECT_FALSE(night.contains(12 * 60));
    EXPECT_TRUE(day.contains(9 * 60));
    EXPECT_FALSE(day.contains(17 * 60));
    EXPECT_FALSE((QuietHours{600, 600}).contains(600));
}

// In a gap, every local time from its start to its end maps to the instant the gap ends: Berlin's
// 02:00, 02:30 and 03:00 on 31 March all give 01:00 UTC. In an overlap the earlier offset is
// taken, so Berlin's 02:30 on 27 October gives 00:30 UTC.
TEST(LocalTimes, GapsGoToTheirEndAndOverlapsToTheirFirstOccurrence) {
    const struct {
        const char* zone;
        LocalTime local;
        Instant want;
    } cases[] = {
        // Berlin: 02:00 CET jumps to 03:00 CEST on 31 March 2024, 03:00 CEST falls back to
        // 02:00 CET on 27 October 2024.
        {"Europe/Berlin", {2024, 1, 15, 12, 0, 0}, utc(2024, 1, 15, 11, 0)},
        {"Europe/Berlin", {2024, 7, 15, 12, 0, 0}, utc(2024, 7, 15, 10, 0)},
        {"Europe/Berlin", {2024, 3, 31, 1, 59, 59}, utc(2024, 3, 31, 0, 59, 59)},
        {"Europe/Berlin", {2024, 3, 31, 2, 0, 0}, utc(2024, 3, 31, 1, 0)},
        {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, utc(2024, 3, 31, 1, 0)},
        {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, utc(2024, 3, 31, 1, 0)},
        {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, utc(2024, 10, 27, 0, 30)},
        {"Europe/Berlin", {2024, 10, 27, 3, 0, 0}, utc(2024, 10, 27, 2, 0)},
        // New York: 02:00 EST jumps to 03:00 EDT on 10 March 2024, 02:00 EDT falls back to
        // 01:00 EST on 3 November 2024.
        {"America/New_York", {2024, 3, 10, 2, 30, 0}, utc(2024, 3, 10, 7, 0)},
        {"America/New_York", {2024, 3, 10, 3, 30, 0}, utc(2024, 3, 10, 7, 30)},
        {"America/New_York", {2024, 11, 3, 1, 30, 0}, utc(2024, 11, 3, 5, 30)},
        {"America/New_York", {2024, 11, 3, 2, 30, 0}, utc(2024, 11, 3, 7, 30)},
    };
    for (const auto& c : cases) {
        // TZ names the case's zone for this iteration only, and zone is made while it does.
        const ScopedTz tz(c.zone);
        const SystemZone zone;
        const Instant got = to_instant(c.local, zone);
        EXPECT_EQ(got, c.want) << c.zone << " " << c.local.month << "-" << c.local.day << " "
                               << c.local.hour << ":" << c.local.minute;
        // Hour 2 is left out of the round trip because a gap time such as 02:30 comes back as a
        // different local time.
        if (got == c.want && c.local.hour != 2) {
            EXPECT_EQ(to_local(got, zone), c.local) << "round trip in " << c.zone;
        }
    }
}

// n rows with no send time.
std::vector<std::optional<LocalTime>> no_times(int n) {
    return std::vector<std::optional<LocalTime>>(static_cast<std::size_t>(n));
}

// Without times or jitter, rows fall at now, now + interval, and so on, and an interval of 0 puts
// all four at now. The draw function fails the test if it is called, which shows no random draw
// happens when jitter is 0.
TEST(Plan, WithoutTimesPostsAtOnceThenEveryIntervalAsBefore) {
    const FixedZone zone(hours{8});
    const Instant now = utc(2024, 5, 1, 2, 0);
    for (const int interval : {0, 1, 5}) {
        Settings settings;
        settings.interval = minutes{interval};
        const auto plan = make_plan(no_times(4), settings, {now, std::nullopt}, zone, [] {
            ADD_FAILURE() << "no jitter, no draw";
            return 0.5;
        });
        ASSERT_EQ(plan.size(), 4u);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].at, now + minutes{interval} * static_cast<int>(i));
            EXPECT_FALSE(plan[i].missed);
            EXPECT_EQ(plan[i].warnings, 0);
        }
    }
}

// Traced at 10:00 local (+8), with rows in order. 09:30 is past the grace, so it is missed and
// flagged in_past. 09:50 is within the grace and goes now, and the untimed row goes 10 minutes
// later. 11:00 becomes 03:00 UTC. 10:50 falls before that row, so it is flagged out_of_order and
// placed one minute after, at 03:01. 11:01:30 is only 30 s after that, so it is flagged too_close
// and moved to 03:02.
TEST(Plan, TimedRowsWaitForTheirTimeAndLateOnesAreMissedPastTheGrace) {
    const FixedZone zone(hours{8});  // local 10:00 is 02:00 UTC
    const Instant now = utc(2024, 5, 1, 2, 0);
    Settings settings;
    settings.interval = minutes{10};
    const std::vector<std::optional<LocalTime>> times{
        LocalTime{2024, 5, 1, 9, 30, 0},   // 30 min ago: missed
        LocalTime{2024, 5, 1, 9, 50, 0},   // 10 min ago: within the grace, goes now
        std::nullopt,                      // an interval after
        LocalTime{2024, 5, 1, 11, 0, 0},   // in an hour
        LocalTime{2024, 5, 1, 10, 50, 0},  // before the previous: right after it
        LocalTime{2024, 5, 1, 11, 1, 30},  // 30 s after the previous: a minute after
    };
    const auto plan = make_plan(times, settings, {now, std::nullopt}, zone, [] { return 0.5; });
    ASSERT_EQ(plan.size(), times.size());
    EXPECT_TRUE(plan[0].missed);
    EXPECT_TRUE(plan[0].warnings & in_past);
    EXPECT_FALSE(plan[1].missed);
    EXPECT_EQ(plan[1].at, now);
    EXPECT_EQ(plan[2].at, now + minutes{10});
    EXPECT_EQ(plan[3].at, utc(2024, 5, 1, 3, 0));
    EXPECT_TRUE(plan[4].warnings & out_of_order);
    EXPECT_EQ(plan[4].at, utc(2024, 5, 1, 3, 1));
    EXPECT_TRUE(plan[5].warnings & too_close);
    EXPECT_EQ(plan[5].at, utc(2024, 5, 1, 3, 2));
}

// In UTC with a 60-minute interval, 22:30 goes at once. The next slot, 23:30, lies inside
// 23:00-07:00, so that row is held to 07:00 and flagged quiet_held. The third row follows one
// interval later, at 08:00.
TEST(Plan, QuietHoursHoldAPostUntilTheyEndAcrossMidnight) {
    const FixedZone zone(hours{0});
    Settings settings;
    settings.interval = minutes{60};
    settings.quiet = QuietHours{23 * 60, 7 * 60};
    const Instant now = utc(2024, 5, 1, 22, 30);
    const auto plan =
        make_plan(no_times(3), settings, {now, std::nullopt}, zone, [] { return 0.5; });
    EXPECT_EQ(plan[0].at, now);
    EXPECT_EQ(plan[1].at, utc(2024, 5, 2, 7, 0));  // 23:30 is quiet
    EXPECT_TRUE(plan[1].warnings & quiet_held);
    EXPECT_EQ(plan[2].at, utc(2024, 5, 2, 8, 0));
}

// A 30% jitter on 10 minutes keeps every gap between 7 and 13 minutes. The last row's earliest and
// latest are 49 such gaps from now, 343 and 637 minutes. Seed 7 run twice must match, and seed 8
// must differ somewhere.
TEST(Plan, JitterStaysInItsRangeAndTheSameSeedGivesTheSamePlan) {
    const FixedZone zone(hours{0});
    Settings settings;
    settings.interval = minutes{10};
    settings.jitter_percent = 30;
    const Instant now = utc(2024, 5, 1, 12, 0);
    const auto with_seed = [&](unsigned seed) {
        std::mt19937_64 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        return make_plan(no_times(50), settings, {now, std::nullopt}, zone, [&] { return u(gen); });
    };
    const auto a = with_seed(7), b = with_seed(7), c = with_seed(8);
    bool differs = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        EXPECT_EQ(a[i].at, b[i].at);
        differs = differs || a[i].at != c[i].at;
        const auto gap = a[i].at - a[i - 1].at;
        EXPECT_GE(gap, minutes{7});
        EXPECT_LE(gap, minutes{13});
        EXPECT_LE(a[i].earliest, a[i].at);
        EXPECT_GE(a[i].latest, a[i].at);
    }
    EXPECT_TRUE(differs) << "another seed, another plan";
    EXPECT_EQ(a.back().earliest, now + minutes{7} * 49);
    EXPECT_EQ(a.back().latest, now + minutes{13} * 49);
}

// Over many random sheets and settings, what every plan must keep.
TEST(Plan, KeepsItsPromisesOverRandomSheets) {
    // A fixed seed makes any failing round repeat exactly.
    std::mt19937_64 gen(20261217);
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(gen);
    };
    for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
        const ScopedTz scoped(tz);
        const SystemZone zone;
        for (int round = 0; round < 150; ++round) {
            Settings settings;
            settings.interval = minutes{pick(1, 90)};
            // Half the rounds have no jitter, and the rest draw from 0 to 50 percent, the range
            // parse_jitter_percent accepts.
            settings.jitter_percent = pick(0, 1) ? pick(0, 50) : 0;
            settings.grace = minutes{pick(0, 60)};
            if (pick(0, 1)) {
                // The start and end are drawn separately, so the span may wrap midnight or, when
                // the two are equal, hold nothing.
                settings.quiet = QuietHours{pick(0, 1439), pick(0, 1439)};
            }
            // Around the spring and autumn changes of both zones.
            const Instant starts[] = {utc(2024, 3, 9, 20, 0), utc(2024, 3, 30, 20, 0),
                                      utc(2024, 10, 26, 20, 0), utc(2024, 11, 2, 20, 0)};
            // now falls up to ten hours after one of the four starts, close to a zone change.
            const Instant now = starts[pick(0, 3)] + minutes{pick(0, 600)};
            std::vector<std::optional<LocalTime>> times;
            // Between 1 and 40 rows. About a third have no time, and the rest get a local time
            // from two hours before now to 25 hours after it.
            for (int i = pick(1, 40); i > 0; --i) {
                if (pick(0, 2) == 0) {
                    times.emplace_back();
                } else {
                    times.push_back(to_local(now + minutes{pick(-120, 1500)}, zone));
                }
            }
            // The plan is made twice from the same seed and must come out equal, so make_plan may
            // take its randomness only from the draw it is given.
            const unsigned seed = static_cast<unsigned>(pick(0, 1 << 30));
            const auto run = [&] {
                std::mt19937_64 g(seed);
                std::uniform_real_distribution<double> u(0.0, 1.0);
                return make_plan(times, settings, {now, std::nullopt}, zone, [&] { return u(g); });
            };
            const auto plan = run();
            ASSERT_EQ(plan, run()) << "same seed, same plan";
            std::optional<Instant> previous;
            for (std::size_t i = 0; i < plan.size(); ++i) {
                const Planned& row = plan[i];
                const std::string where = std::string(tz) + " round " + std::to_string(round) +
                                          " row " + std::to_string(i);
                // No row may be planned before now. A missed row must have a time and lie strictly
                // more than the grace past it, and it is skipped for the other checks.
                ASSERT_GE(row.at, now) << where;
                if (row.missed) {
                    ASSERT_TRUE(times[i]) << where << ": a row without a time is never missed";
                    ASSERT_LT(to_instant(*times[i], zone) + settings.grace, row.at) << where;
                    continue;
                }
                if (times[i]) {
                    // A timed row is never planned before its own time.
                    ASSERT_GE(row.at, to_instant(*times[i], zone)) << where << ": before its time";
                }
                if (settings.quiet) {
                    const LocalTime local = to_local(row.at, zone);
                    ASSERT_FALSE(settings.quiet->contains(local.hour * 60 + local.minute))
                        << where << ": inside the quiet hours";
                }
                if (previous) {
                    ASSERT_GE(row.at - *previous, kMinimumGap) << where << ": too close";
                    // An untimed row must wait at least the interval less its jitter share, but
                    // never less than 60 s, with 1 s of slack for rounding in doubles. For
                    // example, 10 minutes at 30% gives 420 s.
                    if (!times[i]) {
                        // No burst after a gap: an untimed row waits its interval, less the jitter.
                        const auto least = std::chrono::duration<double>(settings.interval) *
                                           (1.0 - settings.jitter_percent / 100.0);
                        ASSERT_GE(std::chrono::duration<double>(row.at - *previous).count(),
                                  std::max(least.count(), 60.0) - 1.0)
                            << where;
                    }
                }
                ASSERT_LE(row.earliest, row.at) << where;
                ASSERT_GE(row.latest, row.at) << where;
                // Missed rows never reach this line, so previous is always the last row actually
                // planned.
                previous = row.at;
            }
        }
    }
}

}  // namespace
}  // namespace pushdesk::plan

namespace pushdesk {
namespace {

// Quiet hours are written as zero-padded "HH:MM-HH:MM", so 7*60+5 becomes "07:05". Every value
// must read back equal, with nothing reported as unread.
TEST(StoredTiming, ReadsWhatItWritesAndNamesWhatItCannotRead) {
    plan::Settings timing;
    timing.grace = plan::minutes{7};
    timing.jitter_percent = 30;
    timing.quiet = plan::QuietHours{23 * 60, 7 * 60 + 5};
    SettingsValues values;
    set_stored_timing(values, timing);
    EXPECT_EQ(values.quiet, "23:00-07:05");
    std::vector<std::string> unread;
    const plan::Settings back = stored_timing(values, &unread);
    EXPECT_EQ(back.grace, timing.grace);
    EXPECT_EQ(back.jitter_percent, 30);
    EXPECT_EQ(back.quiet, timing.quiet);
    EXPECT_TRUE(unread.empty());

    // Unset keys are the defaults without a word; a value not understood is named.
    values = SettingsValues{};
    values.jitter = "lots";
    values.quiet = "22-06";
    const plan::Settings defaults = stored_timing(values, &unread);
    EXPECT_EQ(defaults.grace, plan::minutes{15});
    EXPECT_EQ(defaults.jitter_percent, 0);
    EXPECT_FALSE(defaults.quiet);
    EXPECT_EQ(unread, (std::vector<std::string>{"jitter", "quiet"}));
}

}  // namespace
}  // namespace pushdesk
