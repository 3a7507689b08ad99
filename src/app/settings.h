// The window's side of post.ini: its four fields filled from the file and written back
// (the file itself: settings/settings_file.h).
#pragma once

#include <string>

#include "service/planner.h"
#include "settings/settings_file.h"

namespace pushdesk {

class MainWindow;

// <program directory>/post.ini in portable mode, the configured file in installed mode
// (empty when there is none: nothing is read or written then).
std::string settings_path(const MainWindow& window);

// Fills 编辑框_用户名, 编辑框_密码, 编辑框2 and 编辑框1 from section "配置名"; the write of
// 编辑框1 runs its validation before this returns.
void load_settings(MainWindow& window);

// Writes the four fields back (the password sealed). Failures are silent.
void save_settings(MainWindow& window);

// The run's timing beyond the interval as post.ini gives it: a missing or malformed value
// is its default (grace 15 minutes, no jitter, no quiet hours). The interval is left alone.
plan::Settings load_schedule_settings(const MainWindow& window);

// Writes grace, jitter and quiet (empty for none) and nothing else; false when there is no
// settings file or it could not be written.
bool save_schedule_settings(const MainWindow& window, const plan::Settings& settings);

}  // namespace pushdesk
