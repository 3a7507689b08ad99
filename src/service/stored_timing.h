// The run's timing as post.ini keeps it (grace=, jitter=, quiet=): read for the window's
// run and the command line alike, and written back by the window's 发送设置.
#pragma once

#include <string>
#include <vector>

#include "service/planner.h"
#include "settings/settings_file.h"

namespace pushdesk {

// A value that is not understood is left at its default; `not_understood`, when given,
// gets its key.
plan::Settings stored_timing(const SettingsValues& values,
                             std::vector<std::string>* not_understood = nullptr);

// grace, jitter and quiet of `values` as stored_timing reads them back (quiet empty for
// none).
void set_stored_timing(SettingsValues& values, const plan::Settings& timing);

}  // namespace pushdesk
