// post.ini beside the program: the login, the account and the interval the user typed.
#pragma once

#include <string>

namespace pushdesk {

class MainWindow;

// The four values as the user sees them (code page 936): the password in the clear.
struct SettingsValues {
    std::string name;
    std::string pw;
    std::string aid;
    std::string time;
};

// <program directory>/post.ini, the file both operations address anew on every call.
std::string settings_path(const MainWindow& window);

// Section "配置名" of the file at `path`, read in one pass: missing values are empty, a
// sealed password is opened (empty when it cannot be).
SettingsValues read_settings_file(const std::string& path);

// Writes all four values in one replacement of the file, the password sealed. Without a
// key the password keeps its old stored value rather than being written in the clear.
bool write_settings_file(const std::string& path, const SettingsValues& values);

// Fills 编辑框_用户名, 编辑框_密码, 编辑框2 and 编辑框1 from section "配置名"; the write of
// 编辑框1 runs its validation before this returns.
void load_settings(MainWindow& window);

// Writes the four fields back (the password sealed). Failures are silent.
void save_settings(MainWindow& window);

}  // namespace pushdesk
