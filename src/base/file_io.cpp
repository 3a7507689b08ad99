/*
 * Reads and writes whole files through descriptors using pread and pwrite at explicit offsets, so
 * the descriptor's own position never moves, and retries after EINTR and short transfers; it also
 * flushes a folder's entries and splits a path at its last slash.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pushdesk::file_io {

bool write_at(int fd, std::string_view content, off_t offset) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done,
                                   offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would otherwise loop forever; EIO gives the caller an errno to
        // report.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_whole(int fd, std::string& content) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Sized once from the file: the text is read in one piece, never regrown.
    content.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
        const ssize_t n =
            ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Reaching end of file before st_size (the file shrank) ends the read; the resize below
        // keeps only what arrived, and ok stays true.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return ok;
}

bool read_regular_file(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    // fstat rejects a FIFO or device that O_NONBLOCK let open without waiting.
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && read_whole(fd, content);
    ::close(fd);
    return ok;
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/etc" gives "/" rather than an empty folder; "a/b" gives "a".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A trailing slash gives an empty name: "a/b/" yields "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace pushdesk::file_io
