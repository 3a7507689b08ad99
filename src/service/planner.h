#pragma once

// When each row of a sending run goes out. One pure function serves the window's run,
// `run` and `check`, so what `check` promises is what a run does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pushdesk::plan {

using Instant = std::chrono::sys_seconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A wall-clock time as the user writes it, in no zone.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// "YYYY-MM-DD HH:MM[:SS]" or "YYYY/M/D H:MM[:SS]", surrounding spaces allowed; a date or
// time that does not exist (2024-02-30, 24:00) is none. A date alone is its midnight, as a
// date-time cell at midnight shows only its date.
std::optional<LocalTime> parse_local_time(std::string_view text);

// The same, telling a text of the right form whose day or time does not exist (2024-02-30)
// from one that is no date at all. "T" may stand for the space, as ISO 8601 writes it.
struct LocalTimeReading {
    std::optional<LocalTime> time;
    bool no_such_time = false;  // the right form, a day or time that does not exist
};
LocalTimeReading read_local_time(std::string_view text);

// A send-time cell: blank is no time; anything else is a time or unreadable.
struct RowTime {
    std::optional<LocalTime> time;
    bool unreadable = false;
};
RowTime read_row_time(std::string_view cell);

// The offset from UTC that a zone has at an instant.
class Zone {
  public:
    virtual ~Zone() = default;
    virtual seconds offset_at(Instant at) const = 0;
};

// The system's zone, TZ honoured, read at each call.
class SystemZone final : public Zone {
  public:
    seconds offset_at(Instant at) const override;
};

// A local time as an instant: in a spring-forward gap the first instant after it, in an
// autumn overlap the first occurrence.
Instant to_instant(const LocalTime& local, const Zone& zone);
LocalTime to_local(Instant at, const Zone& zone);

// Unix milliseconds, the clocks' unit, and the planner's whole seconds (floored).
Instant instant_of_ms(std::int64_t unix_ms);
std::int64_t unix_ms(Instant at);

// Minutes from midnight; a span may wrap past midnight, and start == end is none.
struct QuietHours {
    int start = 0, end = 0;
    bool contains(int minute_of_day) const;
    friend bool operator==(const QuietHours&, const QuietHours&) = default;
};
// "HH:MM-HH:MM"; none when malformed.
std::optional<QuietHours> parse_quiet_hours(std::string_view text);
std::string quiet_hours_text(const QuietHours& quiet);  // back to "HH:MM-HH:MM"

// The timing values as post.ini and the options write them; none when malformed. Grace is
// whole minutes up to a day, jitter a percentage of 0-50.
std::optional<int> parse_grace_minutes(std::string_view text);
std::optional<int> parse_jitter_percent(std::string_view text);

constexpr minutes kMinimumGap{1};

struct Settings {
    minutes interval{5};
    int jitter_percent = 0;  // 0-50
    std::optional<QuietHours> quiet;
    minutes grace{15};
    // The least time between two posts. Only tests that run a sheet on the real clock
    // shorten it, as they shorten a countdown's steps.
    seconds min_gap{kMinimumGap};
};

// Where the plan starts: the previous post's moment, if one went out in this run.
struct Start {
    Instant now;
    std::optional<Instant> previous_post;
};

enum Warning : std::uint8_t {
    in_past = 1,       // its time is before the run's start
    out_of_order = 2,  // its time is before the previous row's plan
    too_close = 4,     // its time is less than a minute after the previous row's plan
    quiet_held = 8,    // it fell due in the quiet hours and waits for their end
};

struct Planned {
    bool missed = false;  // its time is past the grace when its turn comes: not sent
    Instant at{};         // when it goes out (when its turn comes, if missed)
    Instant earliest{};   // with jitter, the range `at` may fall in
    Instant latest{};
    std::uint8_t warnings = 0;
    friend bool operator==(const Planned&, const Planned&) = default;
};

// A uniform draw in [0, 1).
using Random = std::function<double()>;

// Every row's plan, in sheet order: a row with a time goes at that time and not before
// (missed when its turn comes more than the grace after it), one without goes an interval
// after the previous post (±jitter, never under a minute), and none goes inside the quiet
// hours or less than a minute after another.
std::vector<Planned> make_plan(const std::vector<std::optional<LocalTime>>& times,
                               const Settings& settings, const Start& start, const Zone& zone,
                               const Random& random);

}  // namespace pushdesk::plan
