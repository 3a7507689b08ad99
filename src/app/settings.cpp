#include "app/settings.h"

#include <cstdio>

#include "app/main_window.h"
#include "service/stored_timing.h"

namespace pushdesk {

std::string settings_path(const MainWindow& window) {
    const AppConfig& config = window.config();
    if (config.mode == ProgramMode::installed) return config.settings_file;
    return settings_file_path(config.program_dir);
}

void load_settings(MainWindow& window) {
    const std::string path = settings_path(window);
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
    return stored_timing(path.empty() ? SettingsValues{} : read_settings_file(path));
}

bool save_schedule_settings(const MainWindow& window, const plan::Settings& settings) {
    const std::string path = settings_path(window);
    if (path.empty()) return false;
    SettingsValues values;
    set_stored_timing(values, settings);
    return write_schedule_settings(path, values);
}

}  // namespace pushdesk
