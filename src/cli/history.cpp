// `pushdesk history`: the send journal as a table, newest first.
#include <sysexits.h>

#include <ctime>

#include "cli/common.h"
#include "journal/journal.h"
#include "text/codepage.h"

namespace pushdesk::cli {

namespace {

struct Date {
    std::optional<std::int64_t> unix_ms;
    bool exists = true;  // false: the form is right, the day is not (2024-02-30)
};

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" (also with a "T"), local time.
Date parse_date(const std::string& text) {
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M",
                               "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        std::tm tm{};
        const char* end = strptime(text.c_str(), format, &tm);
        if (end == nullptr || *end != '\0') continue;
        const std::tm asked = tm;
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) return {};
        // mktime rolls a day past the month's end over into the next month; a clock time in
        // a daylight-saving gap it moves by the gap, which leaves the day as asked.
        if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon ||
            tm.tm_mday != asked.tm_mday) {
            return {std::nullopt, false};
        }
        return {static_cast<std::int64_t>(t) * 1000};
    }
    return {};
}

// The outcome as the table shows it: "unknown" is marked, being the one outcome that
// says nothing about whether the post is on the timeline.
const char* outcome_column(journal::Outcome outcome) {
    switch (outcome) {
        case journal::Outcome::accepted:
            return "accepted";
        case journal::Outcome::failed:
            return "failed";
        case journal::Outcome::cancelled:
            return "cancelled";
        case journal::Outcome::unknown:
            break;
    }
    return "unknown?";
}

// The first characters of a post, on one line.
std::string excerpt(const std::string& cp936_text, std::size_t characters) {
    std::u16string units = cp936_to_utf16(cp936_text);
    for (auto& u : units) {
        if (u == u'\r' || u == u'\n' || u == u'\t') u = u' ';
    }
    if (units.size() > characters) units = units.substr(0, characters) + u"…";
    return utf16_to_utf8(units);
}

}  // namespace

int history_command(const HistoryOptions& options, const Environment& env) {
    journal::Query query;
    if (options.since) {
        const Date since = parse_date(*options.since);
        if (!since.exists) {
            print(env.err, "pushdesk: --since: no such date: " + *options.since + "\n");
            return EX_USAGE;
        }
        query.since_ms = since.unix_ms;
        if (!query.since_ms) {
            print(env.err, "pushdesk: --since: not a date: " + *options.since +
                               " (YYYY-MM-DD or YYYY-MM-DD HH:MM) (see pushdesk --help)\n");
            return EX_USAGE;
        }
    }
    if (options.account) query.account = cp936_from_utf8(*options.account);

    if (env.journal_path.empty()) {
        print(env.err, "pushdesk: no send journal to read\n");
        return EX_NOINPUT;
    }
    std::vector<journal::Record> records;
    std::error_code ec;
    if (std::filesystem::exists(env.journal_path, ec)) {
        std::string error;
        auto j = journal::Journal::open(env.journal_path, &error, true);
        if (!j) {
            print(env.err, "pushdesk: cannot read the send journal: " + error + "\n");
            return EX_NOINPUT;
        }
        records = j->records(query);
    }

    std::string out;
    if (options.json) {
        out = "[";
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& r = records[i];
            const auto& a = r.attempt;
            out +=
                std::string(i ? "," : "") + "\n  {\"id\": " + std::to_string(r.id) +
                ", \"started\": " + json_string(local_time(a.started_ms, "%Y-%m-%dT%H:%M:%S%z")) +
                ", \"ended\": " +
                (r.ended_ms ? json_string(local_time(*r.ended_ms, "%Y-%m-%dT%H:%M:%S%z"))
                            : std::string("null")) +
                ", \"outcome\": \"" + std::string(journal::outcome_name(r.outcome)) +
                "\", \"http_status\": " +
                (r.http_status ? std::to_string(*r.http_status) : std::string("null")) +
                ", \"account\": " + json_string(utf8(a.account)) +
                ", \"host\": " + json_string(a.host) +
                ", \"workbook\": " + json_string(a.workbook) +
                ", \"row\": " + std::to_string(a.row) + ", \"kind\": " + json_string(a.kind) +
                ", \"origin\": " + json_string(a.origin) +
                ", \"text1\": " + json_string(utf8(a.text1)) +
                ", \"text2\": " + json_string(utf8(a.text2)) +
                ", \"picture_address\": " + json_string(utf8(a.picture_address)) +
                ", \"picture_reference\": " + json_string(utf8(r.picture_reference)) +
                ", \"fingerprint\": \"" + r.fingerprint + "\"}";
        }
        out += records.empty() ? "]\n" : "\n]\n";
    } else {
        out =
            "started           outcome    http  kind     row  account       host                  "
            "text\n";
        std::size_t unknown = 0;
        for (const auto& r : records) {
            const auto& a = r.attempt;
            if (r.outcome == journal::Outcome::unknown) ++unknown;
            char line[256];
            std::snprintf(line, sizeof line, "%-17s %-10s %4s  %-7s %4d  %-12s  %-20s  ",
                          local_time(a.started_ms).c_str(), outcome_column(r.outcome),
                          r.http_status ? std::to_string(*r.http_status).c_str() : "-",
                          a.kind.c_str(), a.row, utf8(a.account).c_str(), a.host.c_str());
            out += line + excerpt(a.text1 + a.text2, 24) + "\n";
        }
        out += std::to_string(records.size()) + " records in " + env.journal_path.string() + "\n";
        if (unknown > 0) {
            out += std::to_string(unknown) +
                   " unknown?: no answer says whether the post went out; it may be on the "
                   "timeline (look there before sending it again)\n";
        }
    }
    print(env.out, out);
    return 0;
}

}  // namespace pushdesk::cli
