// The run's timing as the command line sees it: settings from the options and post.ini,
// and the planner over the rows of a list.
#include <algorithm>

#include "cli/common.h"
#include "posts/import.h"
#include "service/stored_timing.h"

namespace pushdesk::cli {

// Starts from the timing stored in post.ini and warns about each stored key it could not read.
// Then it lays the options and the environment over it: the interval always, and min_gap, grace,
// jitter and quiet hours only when they are given.
plan::Settings timing_settings(const TimingOptions& options, const SettingsValues& settings,
                               int interval_minutes, const Environment& env) {
    std::vector<std::string> not_understood;
    plan::Settings timing = stored_timing(settings, &not_understood);
    for (const std::string& key : not_understood) {
        // An option given instead makes the stored value moot.
        if ((key == "grace" && options.grace) || (key == "jitter" && options.jitter) ||
            (key == "quiet" && options.quiet)) {
            continue;
        }
        // Any key that is neither grace nor jitter is reported with the quiet text.
        const std::string& text = key == "grace"    ? settings.grace
                                  : key == "jitter" ? settings.jitter
                                                    : settings.quiet;
        print(env.err, "pushdesk: warning: " + key + "=" + utf8(text) +
                           " in post.ini is not understood; the default is used\n");
    }
    timing.interval = plan::minutes{interval_minutes};
    if (env.min_gap) timing.min_gap = *env.min_gap;
    if (options.grace) timing.grace = plan::minutes{*options.grace};
    if (options.jitter) timing.jitter_percent = *options.jitter;
    if (options.quiet) timing.quiet = plan::parse_quiet_hours(*options.quiet);
    return timing;
}

const plan::Planned* RunPlan::planned(int row) const {
    // index holds -1 for a row that has no plan, which gives nullptr here.
    const int at = index[static_cast<std::size_t>(row)];
    return at < 0 ? nullptr : &plans[static_cast<std::size_t>(at)];
}

// Rows that are left out, or whose time cannot be read, get no place in times, so make_plan sees
// only the rows that will go out, in list order. index keeps the way back from list row to plan.
// With no send-time column, every row gets an empty RowTime.
RunPlan plan_rows(const PostList& list, const std::vector<bool>* left_out,
                  const plan::Settings& timing, std::int64_t start_ms, const plan::Zone& zone) {
    RunPlan result;
    const auto rows = static_cast<std::size_t>(list.rows());
    result.index.assign(rows, -1);
    std::vector<std::optional<plan::LocalTime>> times;
    times.reserve(rows);
    const int column = send_time_column(list);
    for (std::size_t row = 0; row < rows; ++row) {
        if (left_out != nullptr && (*left_out)[row]) continue;
        const plan::RowTime time =
            column < 0 ? plan::RowTime{}
                       : plan::read_row_time(list.cell_view(static_cast<int>(row), column));
        // A row whose time cannot be read is passed over: it plans nothing.
        if (time.unreadable) continue;
        result.index[row] = static_cast<int>(times.size());
        times.push_back(time.time);
    }
    result.plans = plan::make_plan(times, timing, {plan::instant_of_ms(start_ms), std::nullopt},
                                   zone, [] { return 0.5; });
    return result;
}

// Builds the tail of the sign-in line, each part led by ", ". For example, jitter 10 with send
// times and grace 30 gives ", jitter ±10%, send times from the sheet (grace 30 min)". It is empty
// when nothing applies.
std::string timing_note(const plan::Settings& timing, bool send_times) {
    std::string note;
    if (timing.jitter_percent > 0)
        note += ", jitter ±" + std::to_string(timing.jitter_percent) + "%";
    if (timing.quiet) {
        note += ", quiet " + plan::quiet_hours_text(*timing.quiet);
    }
    if (send_times) {
        note +=
            ", send times from the sheet (grace " + std::to_string(timing.grace.count()) + " min)";
    }
    return note;
}

}  // namespace pushdesk::cli
