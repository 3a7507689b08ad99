/*
 * Turns a sheet's send times and the run's settings into a plan of instants, and reads the text
 * forms of times, quiet hours and timing values. The parsers share read_number and trimmed; a
 * local time passes read_form for its shape and exists() for its values. Conversions between
 * wall-clock times and instants go through a Zone's offset_at, which to_instant probes around the
 * wanted moment. make_plan walks the rows in sheet order, carrying the previous post's instant
 * with its earliest and latest jitter bounds, and moves any instant inside the quiet hours to
 * their end.
 */
#include "service/planner.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pushdesk::plan {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads 1..max_digits digits at `at`; false when there are none or more.
bool read_number(std::string_view s, std::size_t& at, int max_digits, int& value) {
    // Stops after max_digits digits, then fails if another digit follows, so with 4 the text
    // "12345" is refused rather than read as 1234; `at` and `value` are changed even when it
    // fails.
    const std::size_t from = at;
    value = 0;
    while (at < s.size() && digit(s[at]) && at - from < static_cast<std::size_t>(max_digits)) {
        value = value * 10 + (s[at] - '0');
        ++at;
    }
    return at > from && !(at < s.size() && digit(s[at]));
}

bool expect(std::string_view s, std::size_t& at, char c) {
    if (at < s.size() && s[at] == c) {
        ++at;
        return true;
    }
    return false;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Seconds of the local time as if it were UTC.
Instant as_if_utc(const LocalTime& t) {
    // Midnight of that day plus the clock fields, so 02:30 on a day is that day's start plus 9000
    // s, whatever any zone does at that moment.
    const std::chrono::year_month_day ymd{std::chrono::year{t.year},
                                          std::chrono::month{static_cast<unsigned>(t.month)},
                                          std::chrono::day{static_cast<unsigned>(t.day)}};
    return Instant{sys_days{ymd}.time_since_epoch()} + std::chrono::hours{t.hour} +
           minutes{t.minute} + seconds{t.second};
}

int minute_of_day(Instant at, const Zone& zone) {
    const LocalTime t = to_local(at, zone);
    return t.hour * 60 + t.minute;
}

// The end of the quiet hours that hold `at`, which lies inside them.
Instant quiet_end(Instant at, const QuietHours& quiet, const Zone& zone) {
    LocalTime end = to_local(at, zone);
    const int now = end.hour * 60 + end.minute;
    // With quiet 22:00-07:00 (1320-420): at 23:30, now is 1410 >= 420, so the end is 07:00 the
    // next day; at 02:00, now is 120 < 420, so it is 07:00 the same day. A span that does not wrap
    // takes the same-day branch, because `at` lies before its end.
    if (now >= quiet.end) {  // the span ends tomorrow
        // Stepping through sys_days carries month and year ends, so 2024-12-31 becomes 2025-01-01.
        const auto next = std::chrono::year_month_day{
            sys_days{std::chrono::year_month_day{
                std::chrono::year{end.year}, std::chrono::month{static_cast<unsigned>(end.month)},
                std::chrono::day{static_cast<unsigned>(end.day)}}} +
            days{1}};
        end.year = static_cast<int>(next.year());
        end.month = static_cast<int>(static_cast<unsigned>(next.month()));
        end.day = static_cast<int>(static_cast<unsigned>(next.day()));
    }
    end.hour = quiet.end / 60;
    end.minute = quiet.end % 60;
    end.second = 0;
    const Instant result = to_instant(end, zone);
    // A zone change inside the span can put its end at a clock reading it skips; never go back.
    return std::max(result, at);
}

}  // namespace

namespace {

// The form of a local time, its values unchecked (exists() checks them). `iso_t`: a 'T'
// may stand for the space between the date and the time.
std::optional<LocalTime> read_form(std::string_view text, bool iso_t) {
    const std::string_view s = trimmed(text);
    LocalTime t;
    std::size_t at = 0;
    // The year must be exactly four digits; month and day take one or two, and the second
    // separator must repeat the first, so "2024-01/05" is refused.
    if (!read_number(s, at, 4, t.year) || at != 4 || at >= s.size()) {
        return std::nullopt;
    }
    const char sep = s[at];
    if (sep != '-' && sep != '/') {
        return std::nullopt;
    }
    ++at;
    if (!read_number(s, at, 2, t.month) || !expect(s, at, sep) || !read_number(s, at, 2, t.day)) {
        return std::nullopt;
    }
    const bool date_only = at == s.size();
    // After the date comes one space, or a 'T' when iso_t allows it; any further spaces are
    // skipped next, so "2024-01-05   9:30" reads.
    if (!date_only && !expect(s, at, ' ') && !(iso_t && expect(s, at, 'T'))) {
        return std::nullopt;
    }
    while (at < s.size() && s[at] == ' ') {
        ++at;
    }
    std::size_t minute_at = 0;
    // The hour takes one or two digits but the minutes exactly two: the comma expression records
    // where the minutes start without ending the condition, so "9:5" fails and "9:05" reads.
    if (!date_only &&
        (!read_number(s, at, 2, t.hour) || !expect(s, at, ':') || (minute_at = at, false) ||
         !read_number(s, at, 2, t.minute) || at - minute_at != 2)) {
        return std::nullopt;
    }
    // Seconds are optional, but once a colon introduces them they must be exactly two digits; a
    // date alone keeps hour, minute and second at 0.
    if (!date_only && expect(s, at, ':')) {
        const std::size_t second_at = at;
        if (!read_number(s, at, 2, t.second) || at - second_at != 2) {
            return std::nullopt;
        }
    }
    if (at != s.size()) {
        return std::nullopt;
    }
    return t;
}

bool exists(const LocalTime& t) {
    const std::chrono::year_month_day ymd{std::chrono::year{t.year},
                                          std::chrono::month{static_cast<unsigned>(t.month)},
                                          std::chrono::day{static_cast<unsigned>(t.day)}};
    // Month 0, day 0 or 31 April fail year_month_day::ok(); years before 1970 are refused, and
    // because only digits are read, no field can be negative.
    return ymd.ok() && t.year >= 1970 && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

}  // namespace

std::optional<LocalTime> parse_local_time(std::string_view text) {
    // Unlike read_local_time, this does not accept the 'T' form.
    const auto t = read_form(text, false);
    return t && exists(*t) ? t : std::nullopt;
}

LocalTimeReading read_local_time(std::string_view text) {
    // There are three outcomes: an empty reading (no time, no_such_time false) for the wrong form,
    // no_such_time for a text such as "2024-02-30 10:00", and the time otherwise.
    const auto t = read_form(text, true);
    if (!t) {
        return {};
    }
    if (!exists(*t)) {
        return {std::nullopt, true};
    }
    return {t, false};
}

RowTime read_row_time(std::string_view cell) {
    // A cell of only spaces and tabs is a row without a time, not an unreadable one; any other
    // text must parse, or the row is marked unreadable.
    if (trimmed(cell).empty()) {
        return {};
    }
    RowTime result;
    result.time = parse_local_time(cell);
    result.unreadable = !result.time;
    return result;
}

namespace {

std::optional<int> whole_number(std::string_view text, int most) {
    const std::string_view s = trimmed(text);
    std::size_t at = 0;
    int value = 0;
    // The whole text must be at most four digits with no sign: with most 50, "50" gives 50, while
    // "51" and "-5" give none, and "12345" already fails in read_number.
    if (!read_number(s, at, 4, value) || at != s.size() || value > most) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int> parse_grace_minutes(std::string_view text) {
    return whole_number(text, 24 * 60);
}

std::optional<int> parse_jitter_percent(std::string_view text) {
    return whole_number(text, 50);
}

seconds SystemZone::offset_at(Instant at) const {
    const std::time_t t = static_cast<std::time_t>(at.time_since_epoch().count());
    std::tm tm{};
    // localtime_r applies TZ as it is when called; if it fails, the offset is taken as 0.
    // tm_gmtoff is the offset east of UTC in seconds.
    if (::localtime_r(&t, &tm) == nullptr) {
        return seconds{0};
    }
    return seconds{tm.tm_gmtoff};
}

Instant instant_of_ms(std::int64_t unix_ms) {
    // Floors toward the past, so 1999 ms gives 1 s and -1 ms gives -1 s.
    return Instant{std::chrono::floor<seconds>(std::chrono::milliseconds{unix_ms})};
}

std::int64_t unix_ms(Instant at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Instant to_instant(const LocalTime& local, const Zone& zone) {
    const Instant naive = as_if_utc(local);
    // The offsets a day either side: zones change at most once within two days.
    const seconds before = zone.offset_at(naive - days{1});
    const seconds after = zone.offset_at(naive + days{1});
    // Each of the two offsets gives a candidate, which counts only if the zone really has that
    // offset there. In an overlap both count and the earlier wins: with +2 h before and +1 h
    // after, local 02:30 gives naive - 2 h and naive - 1 h, and naive - 2 h is taken.
    std::optional<Instant> best;
    for (const seconds offset : {before, after}) {
        const Instant candidate = naive - offset;
        if (zone.offset_at(candidate) == offset && (!best || candidate < *best)) {
            best = candidate;
        }
    }
    if (best) {
        return *best;
    }
    // In a gap: the change lies between the two readings; find its first instant.
    Instant lo = naive - std::max(before, after);
    Instant hi = naive - std::min(before, after);
    const seconds at_lo = zone.offset_at(lo);
    while (hi - lo > seconds{1}) {
        const Instant mid = lo + (hi - lo) / 2;
        (zone.offset_at(mid) == at_lo ? lo : hi) = mid;
    }
    return hi;
}

LocalTime to_local(Instant at, const Zone& zone) {
    // The offset is taken at `at` itself; floor<days> keeps instants before 1970 on the right day,
    // and hh_mm_ss splits the rest of that day.
    const Instant shifted = at + zone.offset_at(at);
    const sys_days day = std::chrono::floor<days>(shifted);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{shifted - day};
    return LocalTime{static_cast<int>(ymd.year()),
                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count())};
}

bool QuietHours::contains(int m) const {
    // The span is half-open, [start, end); when start > end it wraps, so 22:00-07:00 (1320-420)
    // holds 1380 and 419 but not 420.
    if (start == end) {
        return false;
    }
    return start < end ? m >= start && m < end : m >= start || m < end;
}

std::optional<QuietHours> parse_quiet_hours(std::string_view text) {
    const std::string_view s = trimmed(text);
    std::size_t at = 0;
    int h1 = 0, m1 = 0, h2 = 0, m2 = 0;
    std::size_t mark = 0;
    // Minutes need exactly two digits and hours one or two, so "7:00-22:30" reads and "07:0-22:30"
    // does not; "07:00-07:00" reads as a span that holds nothing.
    const auto two = [&](int& v) {
        mark = at;
        return read_number(s, at, 2, v) && at - mark == 2;
    };
    if (!read_number(s, at, 2, h1) || !expect(s, at, ':') || !two(m1) || !expect(s, at, '-') ||
        !read_number(s, at, 2, h2) || !expect(s, at, ':') || !two(m2) || at != s.size() ||
        h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59) {
        return std::nullopt;
    }
    return QuietHours{h1 * 60 + m1, h2 * 60 + m2};
}

std::string quiet_hours_text(const QuietHours& quiet) {
    char text[32];
    // %02d pads each field to two digits, so {1320, 420} prints as "22:00-07:00".
    std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", quiet.start / 60 % 100,
                  quiet.start % 60, quiet.end / 60 % 100, quiet.end % 60);
    return text;
}

std::vector<Planned> make_plan(const std::vector<std::optional<LocalTime>>& times,
                               const Settings& settings, const Start& start, const Zone& zone,
                               const Random& random) {
    std::vector<Planned> plan;
    plan.reserve(times.size());
    // A jitter outside 0-50 is brought into range rather than refused.
    const int p = std::clamp(settings.jitter_percent, 0, 50);
    // The plan, and its earliest and latest versions under the jitter's extremes.
    std::optional<Instant> previous = start.previous_post;
    // previous_low and previous_high follow the chain of earliest and latest outcomes, so an
    // untimed row's range widens with all the jitter before it.
    std::optional<Instant> previous_low = previous, previous_high = previous;
    // Moves an instant inside the quiet hours to their end; only the real plan (a non-null row)
    // gets the quiet_held warning, and the bounds are moved without one.
    const auto held = [&](Instant at, Planned* row) {
        if (settings.quiet && settings.quiet->contains(minute_of_day(at, zone))) {
            if (row != nullptr) {
                row->warnings |= quiet_held;
            }
            return quiet_end(at, *settings.quiet, zone);
        }
        return at;
    };
    const auto wait = [&](double share) {  // share in [-1, 1] of the jitter
        // With no jitter the interval is used exactly and min_gap is not applied. With jitter,
        // interval 300 s and p 20 give 240 s at share -1 and 360 s at share 1, truncated to whole
        // seconds and never under min_gap.
        if (p == 0) {
            return seconds{settings.interval};
        }
        const double s =
            std::chrono::duration<double>(settings.interval).count() * (1.0 + share * p / 100.0);
        return std::max(seconds{static_cast<std::int64_t>(s)}, settings.min_gap);
    };
    for (const auto& time : times) {
        Planned row;
        // The turn of this row comes when the previous post allows it, never before now.
        const auto turn_after = [&](const std::optional<Instant>& prev) {
            return prev ? std::max(*prev + settings.min_gap, start.now) : start.now;
        };
        if (time) {
            const Instant due = to_instant(*time, zone);
            if (due < start.now) {
                row.warnings |= in_past;
            }
            // out_of_order and too_close exclude each other. Both compare with the last row that
            // went out, because a missed row leaves `previous` unchanged.
            if (previous && due < *previous) {
                row.warnings |= out_of_order;
            } else if (previous && due < *previous + settings.min_gap) {
                row.warnings |= too_close;
            }
            const Instant turn = turn_after(previous);
            // A row is missed when its turn comes more than grace after due: with due 10:00, grace
            // 15 min and turn 10:20, 10:15 < 10:20, so it is missed; with the turn at 10:15
            // exactly it would still go.
            if (due + settings.grace < turn) {
                row.missed = true;
                row.at = row.earliest = row.latest = turn;
                plan.push_back(row);
                continue;  // nothing goes out, so the next row's turn is unchanged
            }
            // The bounds use the same due time but the turns of the two extremes, so once due lies
            // after every turn a timed row's range closes to a single instant.
            row.at = held(std::max(due, turn), &row);
            row.earliest = held(std::max(due, turn_after(previous_low)), nullptr);
            row.latest = held(std::max(due, turn_after(previous_high)), nullptr);
        } else if (!previous) {
            // The first untimed row with no post before it goes at once.
            row.at = row.earliest = row.latest = held(start.now, &row);
        } else {
            // random is drawn only here, once for each untimed row after a post and only with
            // jitter, so a test's sequence of draws lines up with those rows; u lies in [-1, 1).
            const double u = p == 0 ? 0.0 : random() * 2.0 - 1.0;
            row.at = held(std::max(*previous + wait(u), start.now), &row);
            row.earliest = held(std::max(*previous_low + wait(-1.0), start.now), nullptr);
            row.latest = held(std::max(*previous_high + wait(1.0), start.now), nullptr);
        }
        // held can move `at` and a bound by different amounts; these two lines keep earliest <= at
        // <= latest for every row that goes out.
        row.earliest = std::min(row.earliest, row.at);
        row.latest = std::max(row.latest, row.at);
        previous = row.at;
        previous_low = row.earliest;
        previous_high = row.latest;
        plan.push_back(row);
    }
    return plan;
}

}  // namespace pushdesk::plan
