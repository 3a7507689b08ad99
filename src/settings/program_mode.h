// Where the program keeps post.ini and looks for the post workbook: beside itself when it
// may (a copy unpacked into a folder of the user's), else in the user's own folders (a
// copy installed where the user writes nothing, such as /usr/bin). Decided once, at start.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/user_dirs.h"

namespace pushdesk {

enum class ProgramMode {
    portable,   // post.ini and the post workbook beside the program
    installed,  // post.ini in <config home>/pushdesk, the workbook in the folder last imported from
};

// "portable" or "installed".
const char* mode_name(ProgramMode mode);

// Whether the user may make a file in a folder.
using FolderCheck = std::function<bool(const std::filesystem::path& folder)>;

// access(2) for the effective user, with the rights a new file needs (write and search).
// Mode bits do not stop root: for root only a read-only mount says no.
bool may_make_files_in(const std::filesystem::path& folder);

// Portable when post.ini lies beside the program (it is read there even when the folder is
// locked; its saves follow the file's own rules) or when the user may make files in the
// program's folder; installed otherwise.
ProgramMode decide_mode(const std::filesystem::path& program_dir,
                        const FolderCheck& may_make_files = may_make_files_in);

// post.ini in a mode: <program_dir>/post.ini, or <config home>/pushdesk/post.ini, missing
// (with its reason) when the user has no configuration folder.
UserPath settings_file_for(
    ProgramMode mode, const std::filesystem::path& program_dir,
    const user_dirs::Environment& env = user_dirs::Environment::of_process());

// The mode as `--version` shows it, one line: where the settings and the workbook are.
std::string describe_mode(ProgramMode mode, const std::filesystem::path& program_dir,
                          const UserPath& settings_file);

}  // namespace pushdesk
