// post.ini: the login, the account, the interval the user typed and the run's timing, in
// section "配置名", and in installed mode the folder the post workbook was last imported from.
#pragma once

#include <filesystem>
#include <string>

namespace pushdesk {

// The values as the user sees them (code page 936): the password in the clear.
struct SettingsValues {
    std::string name;
    std::string pw;
    std::string aid;
    std::string time;
    // A sealed password that could not be opened (sealed under another user's key); pw is
    // empty then.
    bool pw_unreadable = false;
    // Key `lastdir`: the folder of the last imported workbook, as a file-system path. Empty
    // when none is remembered or the value is not a folder name we wrote.
    std::filesystem::path workbook_folder;
    // How a run is timed beyond the interval, as written: `grace` minutes a row's own time
    // may be past and still be sent, `jitter` percent of spread around each interval, and
    // `quiet` hours "HH:MM-HH:MM" in which nothing goes out. Empty when not set.
    std::string grace, jitter, quiet;
};

// <program_dir>/post.ini, the file both operations address anew on every call.
std::string settings_file_path(const std::string& program_dir);

// Section "配置名" of the file at `path`, read in one pass: missing values are empty, a
// sealed password is opened (empty when it cannot be). A write in place that was cut is
// undone first.
SettingsValues read_settings_file(const std::string& path);

// Writes name, pw, aid and time in one replacement of the file, the password sealed, and
// leaves `lastdir` as it is. Without a key the password keeps its old stored value rather
// than being written in the clear. A missing folder of the file is made (mode 0700).
bool write_settings_file(const std::string& path, const SettingsValues& values);

// Writes grace, jitter and quiet, and leaves every other key as it is.
bool write_schedule_settings(const std::string& path, const SettingsValues& values);

// Remembers `folder` (absolute) as `lastdir`. A folder whose name would not come back whole
// from the file (not UTF-8, a line break, blanks at its end) is not written: false, and the
// old value stays.
bool remember_workbook_folder(const std::string& path, const std::filesystem::path& folder);

}  // namespace pushdesk
