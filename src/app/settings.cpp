#include "app/settings.h"

#include "app/main_window.h"

namespace pushdesk {

std::string settings_path(const MainWindow& window) {
    return settings_file_path(window.config().program_dir);
}

void load_settings(MainWindow& window) {
    const SettingsValues values = read_settings_file(settings_path(window));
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
    write_settings_file(settings_path(window), values);
}

}  // namespace pushdesk
