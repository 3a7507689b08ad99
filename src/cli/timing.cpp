// The run's timing as the command line sees it: settings from the options and post.ini,
// and the planner over the rows of a list.
#include <algorithm>

#include "cli/common.h"
#include "posts/import.h"

namespace pushdesk::cli {

plan::Settings timing_settings(const TimingOptions& options, const SettingsValues& settings,
                               int interval_minutes, const Environment& env) {
    plan::Settings timing;
    timing.interval = plan::minutes{interval_minutes};
    if (env.min_gap) timing.min_gap = *env.min_gap;
    const auto stored = [&env](const char* key, const std::string& text, auto parse) {
        auto value = parse(text);
        if (!value && !text.empty()) {
            print(env.err, std::string("pushdesk: warning: ") + key + "=" + utf8(text) +
                               " in post.ini is not understood; the default is used\n");
        }
        return value;
    };
    if (options.grace) {
        timing.grace = plan::minutes{*options.grace};
    } else if (auto grace = stored("grace", settings.grace, plan::parse_grace_minutes)) {
        timing.grace = plan::minutes{*grace};
    }
    if (options.jitter) {
        timing.jitter_percent = *options.jitter;
    } else if (auto jitter = stored("jitter", settings.jitter, plan::parse_jitter_percent)) {
        timing.jitter_percent = *jitter;
    }
    if (options.quiet) {
        timing.quiet = plan::parse_quiet_hours(*options.quiet);
    } else {
        timing.quiet = stored("quiet", settings.quiet, [](const std::string& text) {
            return plan::parse_quiet_hours(text);
        });
    }
    return timing;
}

const plan::Planned* RunPlan::planned(int row) const {
    const int at = index[static_cast<std::size_t>(row)];
    return at < 0 ? nullptr : &plans[static_cast<std::size_t>(at)];
}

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
    const plan::Instant start{
        std::chrono::floor<std::chrono::seconds>(std::chrono::milliseconds{start_ms})};
    result.plans = plan::make_plan(times, timing, {start, std::nullopt}, zone, [] { return 0.5; });
    return result;
}

std::int64_t planned_ms(const plan::Planned& planned) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(planned.at.time_since_epoch())
        .count();
}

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
