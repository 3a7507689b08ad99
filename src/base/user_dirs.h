// The per-user folders every file of ours lives under, found by one rule (the XDG base
// directories): a variable set to an absolute path wins, else a fixed place under HOME.
// Without a usable HOME there is no folder, and the caller is told why rather than handed
// a relative path or one under "/".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pushdesk {

// A path of the user's, or the reason there is none. A path given as such is one.
class UserPath {
  public:
    UserPath(std::filesystem::path path) : path_(std::move(path)) {}
    static UserPath missing(std::string reason);

    explicit operator bool() const { return reason_.empty(); }
    // Empty when there is none.
    const std::filesystem::path& path() const { return path_; }
    // Empty when there is a path.
    const std::string& error() const { return reason_; }

    // The path below this one; a missing one stays missing, with its reason.
    UserPath operator/(const std::filesystem::path& below) const;

  private:
    UserPath() = default;
    std::filesystem::path path_;
    std::string reason_;
};

namespace user_dirs {

// What the rule looks at; absent means the variable is not set.
struct Environment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> xdg_runtime_dir;
    unsigned uid = 0;

    static Environment of_process();  // getenv and the effective user
};

// $XDG_CONFIG_HOME, else $HOME/.config.
UserPath config_home(const Environment& env = Environment::of_process());
// $XDG_DATA_HOME, else $HOME/.local/share.
UserPath data_home(const Environment& env = Environment::of_process());
// $XDG_RUNTIME_DIR, else /tmp/pushdesk-runtime-<uid>. The fallback lies in a folder anyone
// may write, so it is only fit for use once make_private_folder() has accepted it.
UserPath runtime_dir(const Environment& env = Environment::of_process());

// Our own folders below the first two: <config home>/pushdesk and <data home>/pushdesk.
UserPath config_folder();
UserPath data_folder();
// Where run locks live: $XDG_RUNTIME_DIR/pushdesk when the variable names an absolute path
// (a lock there ends with the session), else our data folder. Never the /tmp fallback of
// runtime_dir(): a lock in a folder others can write could be held against us.
UserPath lock_folder(const Environment& env = Environment::of_process());

// Makes `folder` with its missing parents, each new one with mode 0700 (the XDG rule for
// the base folders, and ours for our own). False (errno set) when it is not a folder
// afterwards.
bool make_folders(const std::filesystem::path& folder);

// make_folders(), then true only when `folder` itself is no link, belongs to this user and
// lets nobody else in (mode 0700 or stricter); errno is EPERM when it is someone else's.
bool make_private_folder(const std::filesystem::path& folder);

}  // namespace user_dirs
}  // namespace pushdesk
