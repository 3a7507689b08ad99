#include "app/settings.h"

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

void load_settings(MainWindow& window) {
    const std::string path = settings_path(window);
    window.set_field_text(window.编辑框_用户名, ini::read_value(path, section(), "name"));

    std::string pw = ini::read_value(path, section(), "pw");
    if (secret::is_sealed(pw)) {
        // A value sealed under another account's key cannot be opened: the field stays empty.
        pw = secret::open(pw).value_or(std::string());
    }
    window.set_field_text(window.编辑框_密码, pw);

    window.set_field_text(window.编辑框2, ini::read_value(path, section(), "aid"));
    window.set_field_text(window.编辑框1, ini::read_value(path, section(), "time"));
}

void save_settings(MainWindow& window) {
    const std::string path = settings_path(window);
    ini::write_value(path, section(), "name", MainWindow::field_text(window.编辑框_用户名));
    // Without a key the password is not written at all rather than written in the clear.
    if (auto sealed = secret::seal(MainWindow::field_text(window.编辑框_密码))) {
        ini::write_value(path, section(), "pw", *sealed);
    }
    ini::write_value(path, section(), "aid", MainWindow::field_text(window.编辑框2));
    ini::write_value(path, section(), "time", MainWindow::field_text(window.编辑框1));
}

}  // namespace pushdesk
