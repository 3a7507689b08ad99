// `pushdesk history`: the send journal as a table, newest first.
#include <sysexits.h>

#include "cli/common.h"
#include "cli/json_layout.h"
#include "journal/journal.h"
#include "service/planner.h"
#include "text/codepage.h"

namespace pushdesk::cli {

namespace {

// The outcome as the table shows it: "unknown" is marked, being the one outcome that
// says nothing about whether the post is on the timeline.
const char* outcome_column(journal::Outcome outcome) {
    // Any value not matched below, unknown included, falls through to "unknown?".
    switch (outcome) {
        case journal::Outcome::accepted:
            return "accepted";
        case journal::Outcome::failed:
            return "failed";
        case journal::Outcome::cancelled:
            return "cancelled";
        case journal::Outcome::missed:
            return "missed";
        case journal::Outcome::unknown:
            break;
    }
    return "unknown?";
}

// The first characters of a post, on one line.
std::string excerpt(const std::string& cp936_text, std::size_t characters) {
    // Counts UTF-16 units, so a character outside the BMP uses two of the limit.
    std::u16string units = cp936_to_utf16(cp936_text);
    for (auto& u : units) {
        // Turns line breaks and tabs into spaces, so each record stays on one table row.
        if (u == u'\r' || u == u'\n' || u == u'\t') u = u' ';
    }
    // With 30 units and a limit of 24, the first 24 are kept and "…" is added, which gives 25.
    if (units.size() > characters) units = units.substr(0, characters) + u"…";
    return utf16_to_utf8(units);
}

}  // namespace

// Reads the whole filtered result, then prints it as JSON or as a table. A journal file that does
// not exist yet gives zero records and status 0.
int history_command(const HistoryOptions& options, const Environment& env) {
    journal::Query query;
    if (options.since) {
        // Local time, read as send times are ("T" may stand for the space).
        const plan::LocalTimeReading since = plan::read_local_time(*options.since);
        // An impossible date and unreadable text get separate messages, and both exit with
        // EX_USAGE.
        if (since.no_such_time) {
            print(env.err, "pushdesk: --since: no such date: " + *options.since + "\n");
            return EX_USAGE;
        }
        if (since.time) {
            query.since_ms = plan::unix_ms(plan::to_instant(*since.time, plan::SystemZone()));
        }
        // since_ms stays empty when the reading produced no time, which is what sends that case
        // here.
        if (!query.since_ms) {
            print(env.err, "pushdesk: --since: not a date: " + *options.since +
                               " (YYYY-MM-DD or YYYY-MM-DD HH:MM) (see pushdesk --help)\n");
            return EX_USAGE;
        }
    }
    // Accounts are stored in code page 936, as utf8(a.account) on output shows, so the filter is
    // converted to match.
    if (options.account) query.account = cp936_from_utf8(*options.account);

    // An empty path means locate_user_files found no place for a journal and has already said why.
    if (env.journal_path.empty()) {
        print(env.err, "pushdesk: no send journal to read\n");
        return EX_NOINPUT;
    }
    std::vector<journal::Record> records;
    std::error_code ec;
    // A failed existence check counts as no journal, the same as one never written.
    if (std::filesystem::exists(env.journal_path, ec)) {
        std::string error;
        auto j = journal::Journal::open(env.journal_path, &error, true);
        if (!j) {
            print(env.err, "pushdesk: cannot read the send journal: " + error + "\n");
            return EX_NOINPUT;
        }
        records = j->records(query);
    }

    if (options.json) {
        JsonDocument list = JsonDocument::array();
        for (const auto& r : records) {
            const auto& a = r.attempt;
            const auto when = [](std::int64_t ms) { return local_time(ms, "%Y-%m-%dT%H:%M:%S%z"); };
            // A missing end time or HTTP status becomes JSON null, and times carry their zone
            // offset.
            list.push_back({{"id", r.id},
                            {"started", when(a.started_ms)},
                            {"ended", r.ended_ms ? JsonDocument(when(*r.ended_ms)) : nullptr},
                            {"outcome", journal::outcome_name(r.outcome)},
                            {"http_status", r.http_status ? JsonDocument(*r.http_status) : nullptr},
                            {"attempts", r.attempts},
                            {"account", utf8(a.account)},
                            {"host", a.host},
                            {"workbook", a.workbook},
                            {"row", a.row},
                            {"kind", a.kind},
                            {"origin", a.origin},
                            {"text1", utf8(a.text1)},
                            {"text2", utf8(a.text2)},
                            {"picture_address", utf8(a.picture_address)},
                            {"picture_reference", utf8(r.picture_reference)},
                            {"fingerprint", r.fingerprint}});
        }
        Output out(env.out);
        write_json(out, list, {1, {}});
        return 0;
    }
    // The header's column widths line up with the snprintf widths below, each plus one separating
    // space.
    std::string out =
        "started           outcome    http  tries  kind     row  account       host                "
        "  "
        "text\n";
    std::size_t unknown = 0;
    for (const auto& r : records) {
        const auto& a = r.attempt;
        if (r.outcome == journal::Outcome::unknown) ++unknown;
        char line[256];
        // Widths pad but never cut, so a longer account or host pushes the later columns to the
        // right.
        std::snprintf(line, sizeof line, "%-17s %-10s %4s  %5d  %-7s %4d  %-12s  %-20s  ",
                      local_time(a.started_ms).c_str(), outcome_column(r.outcome),
                      r.http_status ? std::to_string(*r.http_status).c_str() : "-", r.attempts,
                      a.kind.c_str(), a.row, utf8(a.account).c_str(), a.host.c_str());
        // Both texts are joined before the cut, so the second text shows only when the first is
        // shorter than 24 units.
        out += line + excerpt(a.text1 + a.text2, 24) + "\n";
    }
    out += std::to_string(records.size()) + " records in " + env.journal_path.string() + "\n";
    // The footer appears only when at least one record's outcome is unknown, because those posts
    // may already be on the timeline.
    if (unknown > 0) {
        out += std::to_string(unknown) +
               " unknown?: no answer says whether the post went out; it may be on the "
               "timeline (look there before sending it again)\n";
    }
    print(env.out, out);
    return 0;
}

}  // namespace pushdesk::cli
