/*
 * Converts between the text of post.ini's grace, jitter and quiet entries and a plan::Settings.
 * Reading parses each value and leaves the timing's own value for any the parser rejects. Writing
 * turns the numbers back into text.
 */
#include "service/stored_timing.h"

namespace pushdesk {

plan::Settings stored_timing(const SettingsValues& values,
                             std::vector<std::string>* not_understood) {
    plan::Settings timing;
    // An empty value counts as absent, not as misread, so its key is never reported.
    const auto unread = [not_understood](const char* key, const std::string& text) {
        if (!text.empty() && not_understood != nullptr) not_understood->push_back(key);
    };
    if (const auto grace = plan::parse_grace_minutes(values.grace)) {
        timing.grace = plan::minutes{*grace};
    } else {
        unread("grace", values.grace);
    }
    if (const auto jitter = plan::parse_jitter_percent(values.jitter)) {
        timing.jitter_percent = *jitter;
    } else {
        unread("jitter", values.jitter);
    }
    // Quiet takes the parser's result directly, so a rejected value leaves it with no quiet hours.
    timing.quiet = plan::parse_quiet_hours(values.quiet);
    if (!timing.quiet) unread("quiet", values.quiet);
    return timing;
}

void set_stored_timing(SettingsValues& values, const plan::Settings& timing) {
    values.grace = std::to_string(timing.grace.count());
    values.jitter = std::to_string(timing.jitter_percent);
    values.quiet = timing.quiet ? plan::quiet_hours_text(*timing.quiet) : std::string();
}

}  // namespace pushdesk
