#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "base/file_io.h"

namespace pushdesk::atomic_file {

namespace {

constexpr std::string_view temp_tag = ".save-";
constexpr std::size_t temp_random = 6;  // mkstemp's XXXXXX

using file_io::folder_of;
using file_io::name_of;

// A flushed temporary beside `path` holding `content` with `mode`, still locked; -1 when
// it could not be made or written (nothing is left behind then).
int write_temporary(const std::string& path, std::string_view content, unsigned mode,
                    std::string& temp) {
    remove_stale_temporaries(path);
    const int fd = create_temporary(path, temp);
    if (fd < 0) return -1;
    if (::fchmod(fd, static_cast<mode_t>(mode)) == 0 && file_io::write_at(fd, content, 0) &&
        ::fsync(fd) == 0) {
        return fd;
    }
    const int saved = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    errno = saved;
    return -1;
}

}  // namespace

std::string resolve_links(const std::string& path) {
    std::string current = path;
    // As many hops as the kernel itself allows before it calls it a loop.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
        target.resize(static_cast<std::size_t>(n));
        current = target.front() == '/' ? target : folder_of(current) + "/" + target;
    }
    return {};
}

int create_temporary(const std::string& path, std::string& temp_path) {
    // A cleaner in another process may remove a new temporary before we lock it: try again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp_path = path + std::string(temp_tag) + std::string(temp_random, 'X');
        const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat info {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

void remove_stale_temporaries(const std::string& path) {
    const std::string folder = folder_of(path);
    const std::string prefix = name_of(path) + std::string(temp_tag);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + temp_random || name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const int fd = ::openat(dir_fd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat info {};
        // Only our own regular files, and only when no live writer holds the lock.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::close(fd);
    }
}

bool replace(const std::string& path, std::string_view content, unsigned mode) {
    std::string temp;
    const int fd = write_temporary(path, content, mode, temp);
    if (fd < 0) return false;
    // Renamed while still locked, so no cleaner can take it away half-way.
    const bool ok = ::rename(temp.c_str(), path.c_str()) == 0;
    const int saved = errno;
    if (!ok) ::unlink(temp.c_str());
    ::close(fd);
    if (ok) file_io::sync_folder(folder_of(path));
    errno = saved;
    return ok;
}

Created create_new(const std::string& path, std::string_view content, unsigned mode) {
    std::string temp;
    const int fd = write_temporary(path, content, mode, temp);
    if (fd < 0) return Created::failed;
    // link() refuses to replace what another process made meanwhile, where rename would not.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int saved = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    if (linked) {
        file_io::sync_folder(folder_of(path));
        return Created::made;
    }
    errno = saved;
    return saved == EEXIST ? Created::already_there : Created::failed;
}

}  // namespace pushdesk::atomic_file
