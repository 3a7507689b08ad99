// `pushdesk check`: the result of check_posts as a table or as JSON.
#include <sysexits.h>

#include <cstdio>

#include "cli/check.h"
#include "cli/common.h"
#include "cli/json_layout.h"
#include "posts/import.h"

namespace pushdesk::cli {

namespace {

// The planned time, the jitter's range as "from ~ to", or what keeps the row from going.
void write_planned(Output& out, const CheckedRow& r, RowTimes& times) {
    // A missed row's planned_ms is its turn, not a send time, so only the word is shown. An
    // unreadable row has no time at all and shows a dash.
    if (r.when == When::missed) {
        out << "missed";
    } else if (r.when == When::unreadable) {
        out << "-";
    } else if (r.early_s == 0 && r.late_s == 0) {
        // Without jitter a single time is shown. With early_s 30 and late_s 90 around 12:00:00,
        // the else branch prints "11:59 ~ 12:01", since the table's times stop at minutes.
        out << times(r.planned_ms);
    } else {
        // The 1000LL makes the product 64-bit before it is added to planned_ms.
        out << times(r.planned_ms - r.early_s * 1000LL);
        out << " ~ " << times(r.planned_ms + r.late_s * 1000LL);
    }
}

void write_table(Output& out, const CheckResult& result, std::string_view account) {
    out << "  row  kind     bytes  lines  planned\n";
    // One RowTimes serves every row, so rows on the same day reuse its cached date text.
    RowTimes times(false);
    for (const CheckedRow& r : result.rows) {
        out.padded(static_cast<std::uint64_t>(r.row), 5);
        out << "  ";
        out.padded(post_kind_name(r.kind), 7, true);
        out << ' ';
        out.padded(std::uint64_t{r.bytes}, 6);
        out << "  ";
        // Lines are counted only for long posts. Other kinds get a dash right-aligned in the same
        // five columns.
        if (r.kind == PostKind::long_post) {
            out.padded(std::uint64_t{r.lines}, 5);
        } else {
            out << "    -";
        }
        out << "  ";
        write_planned(out, r, times);
        out << '\n';
        out.row_done();
    }
    std::string message;  // one buffer for every warning
    for (const CheckWarning& w : result.warnings) {
        out << "warning: ";
        // Workbook-wide warnings carry row 0 and are printed without a row prefix.
        if (w.row > 0) out << "row " << w.row << ": ";
        message.clear();
        append_message(message, w, account);
        out << message << '\n';
        out.row_done();
    }
    // The totals count every warning, the workbook-wide no-posts warning among them.
    out << static_cast<std::uint64_t>(result.rows.size()) << " rows, "
        << static_cast<std::uint64_t>(result.warnings.size()) << " warnings\n";
}

void write_json(Output& out, const CheckResult& result, const std::string& workbook, int minutes,
                const plan::Settings& timing, bool timed, std::string_view account) {
    JsonDocument rows = JsonDocument::array();
    RowTimes times(true);
    for (const CheckedRow& r : result.rows) {
        JsonDocument row = {{"row", r.row},
                            {"kind", post_kind_name(r.kind)},
                            {"bytes", r.bytes},
                            {"lines", r.lines}};
        // Only a planned row has a time. Missed and unreadable rows set planned to null and add
        // the one flag that says why.
        if (r.when == When::planned) {
            row["planned"] = times(r.planned_ms);
        } else {
            row["planned"] = nullptr;
            row[r.when == When::missed ? "missed" : "unreadable_time"] = true;
        }
        // This does not depend on `when`, so a missed row with jitter still reports the range
        // around its turn.
        if (r.early_s != 0 || r.late_s != 0) {
            row["earliest"] = times(r.planned_ms - r.early_s * 1000LL);
            row["latest"] = times(r.planned_ms + r.late_s * 1000LL);
        }
        rows.push_back(std::move(row));
    }
    JsonDocument warnings = JsonDocument::array();
    std::string message;
    for (const CheckWarning& w : result.warnings) {
        message.clear();
        append_message(message, w, account);
        warnings.push_back({{"row", w.row}, {"message", message}});
    }
    JsonDocument document = {{"workbook", workbook}, {"interval_minutes", minutes}};
    // Only where something beyond the interval times the run, so plain output stays as it was.
    if (timed) {
        document["grace_minutes"] = timing.grace.count();
        document["jitter_percent"] = timing.jitter_percent;
        if (timing.quiet) {
            document["quiet_hours"] = plan::quiet_hours_text(*timing.quiet);
        }
    }
    document["rows"] = std::move(rows);
    document["warnings"] = std::move(warnings);
    write_json(out, document, {2, "rows"});
}

}  // namespace

// Loads the settings and the workbook and fills a JournalAnswer with the journal's prints. Every
// row is checked against the current time and the output is rendered. The exit status is 0 with no
// warnings, 1 with any, and EX_NOINPUT when the workbook cannot be loaded.
int check_command(const CheckOptions& options, const Environment& env) {
    const SettingsValues settings = read_settings(env);
    std::string error;
    const auto book = load_workbook(options.workbook, env, settings, error);
    if (!book) {
        print(env.err, "pushdesk: " + error + "\n");
        return EX_NOINPUT;
    }
    // An --interval on the command line wins over the settings.
    const int minutes = options.interval.value_or(interval_minutes(settings.time));
    const plan::Settings timing = timing_settings(options.timing, settings, minutes, env);
    // timed is true when timing_note has something to say; only then does the JSON carry the
    // grace, jitter and quiet-hours fields.
    const bool timed = !timing_note(timing, send_time_column(*book->list) >= 0).empty();
    // The environment may supply the clock; without one, the journal's clock sets the start.
    const std::int64_t start = env.now_ms ? env.now_ms() : journal::now_ms();
    // Sized for the sheet's own prints; journal prints beyond that make the table grow.
    JournalAnswer answer(static_cast<std::size_t>(book->rows()));
    each_journal_print(
        env, settings, [&answer](const journal::Print& print) { answer.accepted(print); },
        [&answer](const journal::Print& print) { answer.unknown(print); });
    // The answer is moved in only after each_journal_print has filled it, since check_posts takes
    // it by value.
    const CheckResult result =
        check_posts(*book->list, std::move(answer), start, timing, plan::SystemZone{});

    // The account name in the settings is in code page 936; it is converted once and used in every
    // message.
    const std::string account = utf8(settings.name);
    Output out(env.out);
    if (options.json) {
        write_json(out, result, book->path.string(), minutes, timing, timed, account);
    } else {
        write_table(out, result, account);
    }
    out.flush();
    // Any warning, including the workbook-wide no-posts one, gives exit status 1.
    return result.warnings.empty() ? 0 : 1;
}

}  // namespace pushdesk::cli
