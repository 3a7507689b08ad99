#include "base/in_place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/user_dirs.h"

namespace pushdesk::in_place {

namespace {

constexpr std::string_view marker_heading = "pushdesk in-place write 1\n";

// FNV-1a: tells our own two contents apart and names the kept files; nothing hostile
// chooses these bytes.
std::uint64_t digest(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

std::string summary(std::string_view content) {
    return std::to_string(content.size()) + " " + hex(digest(content));
}

// The file's full path with every link resolved: one file, one pair of kept files.
std::optional<std::string> canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

KeptFiles names_for(const std::string& canonical_path, const std::string& keep_folder) {
    const std::string stem =
        keep_folder + "/" + file_io::name_of(canonical_path) + "." + hex(digest(canonical_path));
    return {stem + ".backup", stem + ".writing"};
}

// The marker: a heading, the old and the new content's size and digest, then the file's
// path (last, so any byte may stand in it).
std::string marker_text(const std::string& canonical_path, std::string_view before,
                        std::string_view after) {
    return std::string(marker_heading) + "old " + summary(before) + "\nnew " + summary(after) +
           "\n" + canonical_path;
}

struct Marker {
    std::string old_summary, new_summary, path;
};

std::optional<Marker> parse_marker(std::string_view text) {
    if (text.substr(0, marker_heading.size()) != marker_heading) return std::nullopt;
    text.remove_prefix(marker_heading.size());
    Marker marker;
    for (auto [tag, field] :
         {std::pair{"old ", &marker.old_summary}, std::pair{"new ", &marker.new_summary}}) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos || text.substr(0, 4) != tag) return std::nullopt;
        *field = std::string(text.substr(4, end - 4));
        text.remove_prefix(end + 1);
    }
    marker.path = std::string(text);
    return marker;
}

void forget(const KeptFiles& kept, const std::string& keep_folder) {
    // The marker first: a copy without a marker is only an old copy.
    ::unlink(kept.marker.c_str());
    file_io::sync_folder(keep_folder);
    ::unlink(kept.copy.c_str());
}

bool put(int fd, std::string_view content) {
    return file_io::write_at(fd, content, 0) &&
           ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
}

// With the file open as `fd` and locked.
Recovery recover_locked(int fd, const std::string& canonical_path, const KeptFiles& kept,
                        const std::string& keep_folder) {
    std::string text;
    if (!file_io::read_regular_file(kept.marker, text)) return Recovery::nothing;
    const std::optional<Marker> marker = parse_marker(text);
    // Not this file's (or not whole: it is written atomically, so not ours): leave it.
    if (!marker || marker->path != canonical_path) return Recovery::nothing;
    std::string current;
    if (!file_io::read_whole(fd, current)) return Recovery::failed;
    if (summary(current) == marker->new_summary) {
        forget(kept, keep_folder);
        return Recovery::completed;
    }
    if (summary(current) != marker->old_summary) {
        std::string copy;
        if (!file_io::read_regular_file(kept.copy, copy) || summary(copy) != marker->old_summary ||
            !put(fd, copy)) {
            return Recovery::failed;
        }
    }
    forget(kept, keep_folder);
    return Recovery::restored;
}

// The file opened for reading and writing and locked against other writers of it.
int open_locked(const std::string& canonical_path) {
    const int fd =
        ::open(canonical_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

std::optional<KeptFiles> kept_files(const std::string& path, const std::string& keep_folder) {
    const auto full = canonical(path);
    if (!full) return std::nullopt;
    return names_for(*full, keep_folder);
}

Recovery recover(const std::string& path, const std::string& keep_folder) {
    const auto full = canonical(path);
    if (!full) return Recovery::nothing;
    const KeptFiles kept = names_for(*full, keep_folder);
    struct stat info {};
    if (::lstat(kept.marker.c_str(), &info) != 0) return Recovery::nothing;
    const int fd = open_locked(*full);
    if (fd < 0) return Recovery::failed;
    const Recovery result = recover_locked(fd, *full, kept, keep_folder);
    ::close(fd);
    return result;
}

bool write(const std::string& path, std::string_view content, const std::string& keep_folder) {
    const auto full = canonical(path);
    if (!full) return false;
    const KeptFiles kept = names_for(*full, keep_folder);
    const int fd = open_locked(*full);
    if (fd < 0) return false;
    std::string before;
    // A cut write still waiting would make its torn file the "old" content.
    bool ok = recover_locked(fd, *full, kept, keep_folder) != Recovery::failed &&
              file_io::read_whole(fd, before) && user_dirs::make_folders(keep_folder) &&
              atomic_file::replace(kept.copy, before, 0600) &&
              atomic_file::replace(kept.marker, marker_text(*full, before, content), 0600) &&
              put(fd, content);
    const int saved = errno;
    // Once the new content is flushed the copy has done its work; after a failed write the
    // marker stays, so the next load puts the old content back.
    if (ok) forget(kept, keep_folder);
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace pushdesk::in_place
