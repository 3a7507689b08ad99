#include "settings/program_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings_file.h"

namespace pushdesk {

const char* mode_name(ProgramMode mode) {
    return mode == ProgramMode::portable ? "portable" : "installed";
}

bool may_make_files_in(const std::filesystem::path& folder) {
    // The effective user, as the later open() is judged: AT_EACCESS, not the real one.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ProgramMode decide_mode(const std::filesystem::path& program_dir,
                        const FolderCheck& may_make_files) {
    struct stat info {};
    // Any entry counts, a link too: the file the user keeps there is the one to use.
    const bool settings_beside =
        ::lstat(settings_file_path(program_dir.string()).c_str(), &info) == 0;
    if (settings_beside || may_make_files(program_dir)) return ProgramMode::portable;
    return ProgramMode::installed;
}

UserPath settings_file_for(ProgramMode mode, const std::filesystem::path& program_dir,
                           const user_dirs::Environment& env) {
    if (mode == ProgramMode::portable) return UserPath(settings_file_path(program_dir.string()));
    return user_dirs::config_home(env) / "pushdesk" / "post.ini";
}

std::string describe_mode(ProgramMode mode, const std::filesystem::path& program_dir,
                          const UserPath& settings_file) {
    if (mode == ProgramMode::portable) {
        return "portable mode: post.ini and the post workbook in " + program_dir.string();
    }
    if (!settings_file) {
        return "installed mode: settings are not kept (" + settings_file.error() + ")";
    }
    return "installed mode: settings in " + settings_file.path().string() +
           ", the post workbook in the folder it was last imported from";
}

}  // namespace pushdesk
