#include "app/settings.h"

#include <utility>
#include <vector>

#include "app/ini.h"
#include "app/main_window.h"
#include "app/secret.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

const std::string& section() {
    static const std::string name = cp936("配置名");
    return name;
}

}  // namespace

std::string settings_path(const MainWindow& window) {
    return window.config().program_dir + "/post.ini";
}

SettingsValues read_settings_file(const std::string& path) {
    auto stored = ini::read_values(path, section(), {"name", "pw", "aid", "time"});
    SettingsValues values;
    values.name = stored[0].value_or(std::string());
    values.pw = stored[1].value_or(std::string());
    if (secret::is_sealed(values.pw)) {
        // A value sealed under another account's key cannot be opened: the field stays empty.
        values.pw = secret::open(values.pw).value_or(std::string());
    }
    values.aid = stored[2].value_or(std::string());
    values.time = stored[3].value_or(std::string());
    return values;
}

bool write_settings_file(const std::string& path, const SettingsValues& values) {
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    entries.emplace_back("name", values.name);
    const auto sealed = secret::seal(values.pw);
    if (sealed) entries.emplace_back("pw", *sealed);
    entries.emplace_back("aid", values.aid);
    entries.emplace_back("time", values.time);
    return ini::write_values(path, section(), entries);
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
