#include "base/user_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pushdesk {

UserPath UserPath::missing(std::string reason) {
    UserPath none;
    none.reason_ = reason.empty() ? std::string("no path") : std::move(reason);
    return none;
}

UserPath UserPath::operator/(const std::filesystem::path& below) const {
    if (!*this) return *this;
    return UserPath(path_ / below);
}

namespace user_dirs {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Absolute, and not the root folder itself: nothing of a user's belongs directly in "/",
// and an empty HOME glued to ".config" must not turn into "/.config".
bool usable(const std::optional<std::string>& value) {
    return value && !value->empty() && value->front() == '/' &&
           value->find_first_not_of('/') != std::string::npos;
}

std::string why_unusable(const char* name, const std::optional<std::string>& value) {
    const std::string variable = name;
    if (!value) return variable + " is not set";
    if (value->empty()) return variable + " is empty";
    if (value->front() != '/') return variable + " is not an absolute path (\"" + *value + "\")";
    return variable + " is the root folder";
}

// The XDG rule: the variable when it names an absolute path (anything else is ignored),
// else the place below HOME.
UserPath resolve(const char* what, const char* name, const std::optional<std::string>& xdg,
                 const std::optional<std::string>& home, const char* below_home) {
    if (usable(xdg)) return UserPath(*xdg);
    if (usable(home)) return UserPath(std::filesystem::path(*home) / below_home);
    return UserPath::missing(std::string("no folder for the user's ") + what + ": " +
                             why_unusable(name, xdg) + " and " + why_unusable("HOME", home));
}

}  // namespace

Environment Environment::of_process() {
    Environment env;
    env.home = variable("HOME");
    env.xdg_config_home = variable("XDG_CONFIG_HOME");
    env.xdg_data_home = variable("XDG_DATA_HOME");
    env.xdg_runtime_dir = variable("XDG_RUNTIME_DIR");
    env.uid = static_cast<unsigned>(::geteuid());
    return env;
}

UserPath config_home(const Environment& env) {
    return resolve("configuration", "XDG_CONFIG_HOME", env.xdg_config_home, env.home, ".config");
}

UserPath data_home(const Environment& env) {
    return resolve("data", "XDG_DATA_HOME", env.xdg_data_home, env.home, ".local/share");
}

UserPath runtime_dir(const Environment& env) {
    if (usable(env.xdg_runtime_dir)) return UserPath(*env.xdg_runtime_dir);
    // Not below HOME, which may be shared between machines: a runtime folder holds what
    // must not outlive this boot, and /tmp is local and cleared at start.
    return UserPath(std::filesystem::path("/tmp") /
                    ("pushdesk-runtime-" + std::to_string(env.uid)));
}

UserPath config_folder() {
    return config_home() / "pushdesk";
}

UserPath data_folder() {
    return data_home() / "pushdesk";
}

UserPath lock_folder(const Environment& env) {
    if (usable(env.xdg_runtime_dir)) return UserPath(*env.xdg_runtime_dir) / "pushdesk";
    return data_home(env) / "pushdesk";
}

bool make_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    struct stat info {};
    for (const auto& part : folder) {
        prefix /= part;
        // A folder that is there already may refuse a mkdir for other reasons (EACCES on a
        // parent, EROFS): what counts is whether it is there.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST &&
            ::stat(prefix.c_str(), &info) != 0) {
            return false;
        }
    }
    if (::stat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool make_private_folder(const std::filesystem::path& folder) {
    if (!make_folders(folder)) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

}  // namespace user_dirs
}  // namespace pushdesk
