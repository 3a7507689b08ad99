/*
 * Decides whether a failed exchange with the relay service is repeated, and how long to wait
 * first. wait_before_repeat caps the count and asks reason() whether the exchange may be repeated.
 * For a busy answer it finds Retry-After with header_field and reads it with retry_after, which
 * takes delay-seconds or one of the three HTTP date forms through pieces() and http_date().
 * Without a readable value it falls back to full-jitter backoff(). Sources::system supplies the
 * random draw and the clock, and every Sources it makes shares one engine behind one mutex.
 */
#include "service/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace pushdesk::retry {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ascii(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, after the sizes match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

milliseconds clamp_wait(milliseconds wait) {
    // Every wait taken from Retry-After ends up between 1 s and 1 h.
    return std::clamp(wait, retry_after_least, retry_after_most);
}

bool read_number(std::string_view text, int& out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

int month_number(std::string_view name) {
    // Matches exact, case-sensitive English abbreviations; the index 0-11 is what tm_mon takes,
    // and -1 marks an unknown name.
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (months[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// Splits at spaces, commas and the date's dashes; the clock stays one piece.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Empty pieces are dropped, so the asctime form's double space before a one-digit day and the
    // ", " after a day name leave no gaps: "Sun Nov  6 08:49:37 1994" gives five pieces.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-') {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The three forms HTTP dates come in, by their pieces (day names are not checked):
// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994". Unix time in seconds, or nullopt.
std::optional<std::int64_t> http_date(std::string_view text) {
    const auto p = pieces(text);
    std::string_view day, month, year, clock;
    // Six pieces ending in GMT are the IMF-fixdate or RFC 850 form (day name, day, month, year,
    // clock, zone); five pieces with a clock in fourth place are asctime (day name, month, day,
    // clock, year).
    if (p.size() == 6 && p[5] == "GMT") {
        day = p[1], month = p[2], year = p[3], clock = p[4];
    } else if (p.size() == 5 && p[3].find(':') != std::string_view::npos) {
        month = p[1], day = p[2], clock = p[3], year = p[4];
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    int y = 0;
    if (!read_number(day, tm.tm_mday) || !read_number(year, y)) return std::nullopt;
    tm.tm_mon = month_number(month);
    // Two-digit years of the old form: the nearest century, as HTTP asks.
    if (year.size() == 2) y += y < 70 ? 2000 : 1900;
    // After the two-digit rule, 94 gives 1994 and 05 gives 2005.
    tm.tm_year = y - 1900;
    if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':' ||
        !read_number(clock.substr(0, 2), tm.tm_hour) ||
        !read_number(clock.substr(3, 2), tm.tm_min) ||
        !read_number(clock.substr(6, 2), tm.tm_sec)) {
        return std::nullopt;
    }
    // Seconds may be 60, for a leap second; an unknown month leaves tm_mon at -1 and fails here.
    if (tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60 || y < 1900) {
        return std::nullopt;
    }
    // timegm reads the fields as UTC.
    return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

Sources Sources::system() {
    // One engine for the process, seeded once from random_device; the mutex serializes draws from
    // every Sources copy that reaches it.
    struct Shared {
        std::mutex mutex;
        std::mt19937_64 engine{std::random_device{}()};
    };
    static Shared shared;
    Sources s;
    s.unit = [] {
        const std::lock_guard lock(shared.mutex);
        return std::uniform_real_distribution<double>(0.0, 1.0)(shared.engine);
    };
    s.now_ms = [] {
        return std::chrono::duration_cast<milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    return s;
}

milliseconds backoff(int repeat, double unit) {
    // repeat is clamped to 0-30 before 2^repeat is taken. Repeat 0 gives a 5 s ceiling and repeat
    // 2 gives 20 s; repeat 6 would give 320 s and is capped at 300 s. A unit of 0.5 at repeat 2
    // waits 10 s.
    const double ceiling = std::min(
        static_cast<double>(backoff_cap.count()),
        static_cast<double>(backoff_base.count()) * std::ldexp(1.0, std::clamp(repeat, 0, 30)));
    return milliseconds(static_cast<std::int64_t>(std::clamp(unit, 0.0, 1.0) * ceiling));
}

std::optional<milliseconds> retry_after(std::string_view value, std::int64_t now_ms) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        // Any number of digits: a huge one is simply long.
        if (value.size() > 9) return retry_after_most;
        // Nine digits at most always fit in int, so read_number cannot overflow; "0" is raised to
        // 1 s and "120" gives 120 s.
        int seconds = 0;
        if (!read_number(value, seconds)) return std::nullopt;
        return clamp_wait(milliseconds(std::int64_t{seconds} * 1000));
    }
    const auto at = http_date(value);
    if (!at) return std::nullopt;
    // A date already past gives a negative difference, which the clamp raises to 1 s.
    return clamp_wait(milliseconds(*at * 1000 - now_ms));
}

std::optional<std::string_view> header_field(std::string_view raw_headers, std::string_view name) {
    std::optional<std::string_view> found;
    std::size_t start = 0;
    // The last piece counts even without a closing CRLF; lines without a colon are skipped, and a
    // later match overwrites an earlier one.
    while (start < raw_headers.size()) {
        std::size_t end = raw_headers.find("\r\n", start);
        if (end == std::string_view::npos) end = raw_headers.size();
        const std::string_view line = raw_headers.substr(start, end - start);
        start = end + 2;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && same_ascii(trim(line.substr(0, colon)), name)) {
            found = trim(line.substr(colon + 1));
        }
    }
    return found;
}

Reason reason(const WebRequestArgs& exchange) {
    // Only a connection that failed before anything was sent counts; a failure after some bytes
    // left, or any answer other than 429 and 503, is not repeated.
    if (exchange.end == ExchangeEnd::not_connected && exchange.sent == RequestSent::nothing) {
        return Reason::no_connection;
    }
    if (exchange.end == ExchangeEnd::answered &&
        (exchange.status == 429 || exchange.status == 503)) {
        return Reason::busy;
    }
    return Reason::none;
}

std::optional<milliseconds> wait_before_repeat(const WebRequestArgs& exchange, int repeat,
                                               const Sources& sources) {
    // repeat counts from 0, so at most three repeats follow the first try.
    if (repeat >= most_repeats) return std::nullopt;
    const Reason why = reason(exchange);
    if (why == Reason::none) return std::nullopt;
    if (why == Reason::busy) {
        // The clock is read only when a Retry-After header is present, and the random draw is made
        // only when the back-off is used; an unreadable header falls back to it.
        if (const auto value = header_field(exchange.raw_headers, "Retry-After")) {
            if (auto wait = retry_after(*value, sources.now_ms())) return wait;
        }
    }
    return backoff(repeat, sources.unit());
}

}  // namespace pushdesk::retry
