// post.ini: the login, the account and the interval the user typed, in section "配置名".
#pragma once

#include <string>

namespace pushdesk {

// The four values as the user sees them (code page 936): the password in the clear.
struct SettingsValues {
    std::string name;
    std::string pw;
    std::string aid;
    std::string time;
};

// <program_dir>/post.ini, the file both operations address anew on every call.
std::string settings_file_path(const std::string& program_dir);

// Section "配置名" of the file at `path`, read in one pass: missing values are empty, a
// sealed password is opened (empty when it cannot be). A write in place that was cut is
// undone first.
SettingsValues read_settings_file(const std::string& path);

// Writes all four values in one replacement of the file, the password sealed. Without a
// key the password keeps its old stored value rather than being written in the clear.
bool write_settings_file(const std::string& path, const SettingsValues& values);

}  // namespace pushdesk
