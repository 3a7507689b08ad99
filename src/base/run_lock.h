// One sending run per account and service host across processes: the window's run and
// `pushdesk run` each hold an flock on a small file of their own (never the journal, whose
// locks belong to SQLite). The kernel drops the lock with its holder, so a killed run
// leaves nothing to clean up; the file only names the holder for whoever is refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/user_dirs.h"

namespace pushdesk {

class RunLock {
  public:
    enum class State { held, busy, failed };

    // Takes the lock for `account` on `host` in `folder` without waiting. `holder` says who
    // holds it ("pushdesk run", "pushdesk window") and is written, after this process's id,
    // into the file for a refused run to show.
    static RunLock take(const UserPath& folder, std::string_view account, std::string_view host,
                        std::string_view holder);
    // The same in user_dirs::lock_folder().
    static RunLock take(std::string_view account, std::string_view host, std::string_view holder);

    RunLock() = default;  // holds nothing
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();  // releases a held lock

    State state() const { return state_; }
    // busy: the holder's line, e.g. "4711 pushdesk run" ("" when it has not written it yet).
    const std::string& holder() const { return holder_; }
    // failed: why no lock could be had.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    // The lock file's name for an account and host: a hash, so that no name or host can
    // steer the path (a "/" or ".." in an account name stays inside the folder).
    static std::string file_name(std::string_view account, std::string_view host);

  private:
    void release();

    State state_ = State::failed;
    int fd_ = -1;
    std::filesystem::path path_;
    std::string holder_;
    std::string error_;
};

}  // namespace pushdesk
