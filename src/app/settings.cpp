/*
 * Maps the window's fields and the run's schedule to and from the settings file that settings_path
 * picks. When that path is empty, writes are skipped and reads give default values.
 */
#include "app/settings.h"

#include <cstdio>

#include "app/main_window.h"

namespace pushdesk {

std::string settings_path(const MainWindow& window) {
    const AppConfig& config = window.config();
    if (config.mode == ProgramMode::installed) return config.settings_file;
    return settings_file_path(config.program_dir);
}

void load_settings(MainWindow& window) {
    const std::string path = settings_path(window);
    // No path reads as default-constructed values, so the four fields are filled from those rather
    // than left as they were.
    const SettingsValues values = path.empty() ? SettingsValues{} : read_settings_file(path);
    window.set_field_text(window.编辑框_用户名, values.name);
    window.set_field_text(window.编辑框_密码, values.pw);
    window.set_field_text(window.编辑框2, values.aid);
    window.set_field_text(window.编辑框1, values.time);
}

void save_settings(MainWindow& window) {
    SettingsValues values;
    values.name = MainWindow::field_text(window.编辑框_用户名);
    values.pw = MainWindow::field_text(window.编辑框_密码);
    values.aid = MainWindow::field_text(window.编辑框2);
    values.time = MainWindow::field_text(window.编辑框1);
    const std::string path = settings_path(window);
    if (!path.empty()) write_settings_file(path, values);
}

plan::Settings load_schedule_settings(const MainWindow& window) {
    const std::string path = settings_path(window);
    const SettingsValues values = path.empty() ? SettingsValues{} : read_settings_file(path);
    plan::Settings settings;
    // grace keeps plan::Settings' own default unless the text parses; jitter falls back to 0.
    if (const auto grace = plan::parse_grace_minutes(values.grace)) {
        settings.grace = plan::minutes{*grace};
    }
    settings.jitter_percent = plan::parse_jitter_percent(values.jitter).value_or(0);
    settings.quiet = plan::parse_quiet_hours(values.quiet);
    return settings;
}

bool save_schedule_settings(const MainWindow& window, const plan::Settings& settings) {
    const std::string path = settings_path(window);
    if (path.empty()) return false;
    SettingsValues values;
    values.grace = std::to_string(settings.grace.count());
    values.jitter = std::to_string(settings.jitter_percent);
    if (settings.quiet) {
        char text[16];
        const plan::QuietHours& q = *settings.quiet;
        // The quiet bounds are written as hours and minutes: start 1320 and end 420 give
        // "22:00-07:00".
        std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", q.start / 60 % 100, q.start % 60,
                      q.end / 60 % 100, q.end % 60);
        values.quiet = text;
    }
    // Only grace, jitter and quiet are set in values; the other fields stay default.
    return write_schedule_settings(path, values);
}

}  // namespace pushdesk
