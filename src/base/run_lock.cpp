#include "base/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pushdesk {

namespace {

// FNV-1a, 64 bits: stable across builds and machines, so every version of the program
// finds the same file; a collision would only make two accounts wait for each other.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The file's first line, at most a line's worth: what the holder wrote of itself.
std::string read_holder(int fd) {
    char buffer[256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return {};
    std::string line(buffer, static_cast<std::size_t>(n));
    line = line.substr(0, line.find('\n'));
    // It is shown to the user: nothing in it may steer a terminal.
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return line;
}

bool trusted(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

std::string RunLock::file_name(std::string_view account, std::string_view host) {
    std::uint64_t hash = fnv1a(0xcbf29ce484222325ULL, account);
    hash = fnv1a(hash, std::string_view("\0", 1));  // "ab"+"c" is not "a"+"bc"
    hash = fnv1a(hash, host);
    char name[40];
    std::snprintf(name, sizeof name, "run-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

RunLock RunLock::take(std::string_view account, std::string_view host, std::string_view holder) {
    return take(user_dirs::lock_folder(), account, host, holder);
}

RunLock RunLock::take(const UserPath& folder, std::string_view account, std::string_view host,
                      std::string_view holder) {
    RunLock lock;
    if (!folder) {
        lock.error_ = folder.error();
        return lock;
    }
    if (!user_dirs::make_private_folder(folder.path())) {
        lock.error_ =
            "cannot use the folder " + folder.path().string() + ": " + std::strerror(errno);
        return lock;
    }
    lock.path_ = folder.path() / file_name(account, host);
    // Never through a link, never blocked on a FIFO someone put there.
    const int fd = ::open(lock.path_.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        lock.error_ = "cannot open " + lock.path_.string() + ": " + std::strerror(errno);
        return lock;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !trusted(info)) {
        ::close(fd);
        lock.error_ = lock.path_.string() + " is not a file of this user";
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            lock.state_ = State::busy;
            lock.holder_ = read_holder(fd);
        } else {
            lock.error_ = "cannot lock " + lock.path_.string() + ": " + std::strerror(why);
        }
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
    lock.state_ = State::held;
    // Who holds it, for the one refused; a write that fails leaves the lock just as held.
    const std::string line = std::to_string(::getpid()) + " " + std::string(holder) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
    }
    return lock;
}

RunLock::RunLock(RunLock&& other) noexcept
    : state_(other.state_),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      holder_(std::move(other.holder_)),
      error_(std::move(other.error_)) {
    other.state_ = State::failed;
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::failed);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        holder_ = std::move(other.holder_);
        error_ = std::move(other.error_);
    }
    return *this;
}

RunLock::~RunLock() {
    release();
}

void RunLock::release() {
    if (fd_ < 0) return;
    // Emptied first, so the file never names a holder that has gone; the file itself stays
    // (removing it would race with a run that has just opened it).
    [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
    state_ = State::failed;
}

}  // namespace pushdesk
