// post.ini beside the program: the login, the account and the interval the user typed.
#pragma once

#include <string>

namespace pushdesk {

class MainWindow;

// <program directory>/post.ini, the file both operations address anew on every call.
std::string settings_path(const MainWindow& window);

// Fills 编辑框_用户名, 编辑框_密码, 编辑框2 and 编辑框1 from section "配置名"; the write of
// 编辑框1 runs its validation before this returns.
void load_settings(MainWindow& window);

// Writes the four fields back (the password sealed). Failures are silent.
void save_settings(MainWindow& window);

}  // namespace pushdesk
