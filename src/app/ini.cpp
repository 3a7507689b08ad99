/*
 * Reads and rewrites INI-style settings text while leaving the lines it does not own untouched.
 * The content is split into lines that keep their own line ends, and locate finds a section header
 * and a key by comparing names through lower_ascii. find_value and set_value work on what locate
 * finds. read_value and write_value wrap these for files: write_value builds the whole new text
 * first, then writes it to a temporary file beside the target with the old file's mode, syncs it
 * and renames it over the target.
 */
#include "app/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "text/text_rules.h"

namespace pushdesk::ini {

namespace {

// One line as views into the content. Joining every text and end in order gives back the content
// exactly, which is what lets set_value copy untouched lines byte for byte.
struct Line {
    std::string_view text;  // without its line end
    std::string_view end;   // "\r\n", "\n", "\r" or "" for a last line without one
};

// Cuts at each CR, LF or CR LF pair, so "a\r\nb\rc" gives a with CR LF, b with CR, and c with an
// empty end. A trailing line end adds no empty line, and empty content gives no lines at all.
std::vector<Line> split_lines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t stop = content.find_first_of("\r\n", pos);
        if (stop == std::string_view::npos) {
            lines.push_back({content.substr(pos), {}});
            break;
        }
        std::size_t after = stop + 1;
        if (content[stop] == '\r' && after < content.size() && content[after] == '\n') ++after;
        lines.push_back({content.substr(pos, stop - pos), content.substr(stop, after - stop)});
        pos = after;
    }
    return lines;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The sizes are compared first, so the lowered copies are made only for names of equal length.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// The name of a section header line, or nullopt for any other line.
std::optional<std::string_view> section_name(std::string_view line) {
    // A header is a line whose first non-blank character is '['. Its name is the text up to the
    // first ']', trimmed, or the rest of the line when there is no ']', so "  [ Main ] ;x" gives
    // "Main".
    line = trim_blanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos) line = line.substr(0, close);
    return trim_blanks(line);
}

// A comment is a line whose first non-blank character is ';'.
bool is_comment(std::string_view line) {
    line = trim_blanks(line);
    return !line.empty() && line.front() == ';';
}

// The key of an entry line, or nullopt when the line holds no entry.
std::optional<std::string_view> entry_key(std::string_view line) {
    // Comments are ruled out first, so "; a=b" holds no entry. The key is the trimmed text before
    // the first '=', and it may be empty.
    if (is_comment(line)) return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim_blanks(line.substr(0, eq));
}

// What locate found: the header line, where the section stops, the first matching key line if
// there is one, and the line after which set_value places a new key.
struct Found {
    std::size_t section = 0;  // index of the header line
    std::size_t end = 0;      // one past the section's last line
    std::optional<std::size_t> key;
    std::size_t last_entry = 0;  // last non-blank line of the section
};

// Only the first section with this name is used. Its body runs to the next header line or to the
// end, and within it the first matching key wins. nullopt means there is no such section.
std::optional<Found> locate(const std::vector<Line>& lines, std::string_view section,
                            std::string_view key) {
    std::size_t i = 0;
    while (i < lines.size()) {
        const auto name = section_name(lines[i].text);
        if (name && same_name(*name, section)) break;
        ++i;
    }
    if (i == lines.size()) return std::nullopt;
    Found found;
    found.section = i;
    // last_entry starts at the header, so a section holding only blank lines gets its new key
    // right below the header.
    found.last_entry = i;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (section_name(lines[j].text)) {
            found.end = j;
            return found;
        }
        // Blank lines do not move last_entry, so a new key goes before the blank lines that
        // separate sections.
        if (!trim_blanks(lines[j].text).empty()) found.last_entry = j;
        if (!found.key) {
            const auto k = entry_key(lines[j].text);
            if (k && same_name(*k, key)) found.key = j;
        }
    }
    found.end = lines.size();
    return found;
}

// Lines written here always end in CR LF, whatever line ends the rest of the file uses.
std::string entry_line(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line.append(value);
    line += "\r\n";
    return line;
}

// Reads the bytes unchanged. It returns false only when the file cannot be opened or the read hits
// a stream error.
bool read_file(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

std::optional<std::string> find_value(std::string_view content, std::string_view section,
                                      std::string_view key) {
    const std::vector<Line> lines = split_lines(content);
    const auto found = locate(lines, section, key);
    if (!found || !found->key) return std::nullopt;
    std::string_view line = lines[*found->key].text;
    // The value is everything after the first '=' on the key line, trimmed. For example "k = 'a=b'
    // " gives 'a=b', and quote removal then leaves a=b.
    std::string_view value = trim_blanks(line.substr(line.find('=') + 1));
    // Only one pair is removed, and only when both ends hold the same quote character, so a value
    // like 'x" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    // A longer value is cut to value_buffer_size - 1 bytes, so a 12000-byte value comes back as
    // its first 10239 bytes.
    if (value.size() > value_buffer_size - 1) value = value.substr(0, value_buffer_size - 1);
    return std::string(value);
}

std::string set_value(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value) {
    const std::vector<Line> lines = split_lines(content);
    const auto found = locate(lines, section, key);
    std::string out;
    out.reserve(content.size() + key.size() + value.size() + section.size() + 8);

    // With no such section, the content is kept whole and the section with its one entry is
    // appended. A CR LF goes in front when the content did not already end in a line end.
    if (!found) {
        out.append(content);
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
        out += '[';
        out.append(section);
        out += "]\r\n";
        out += entry_line(key, value);
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // An existing key line is replaced entirely, old line end included, and the key is spelt
        // as the caller gave it.
        if (found->key && i == *found->key) {
            out += entry_line(key, value);
            continue;
        }
        out.append(lines[i].text);
        // With no key in the section, the entry goes right after last_entry. That line keeps its
        // own end, or gets CR LF when it was a last line without one.
        if (!found->key && i == found->last_entry) {
            out += lines[i].end.empty() ? std::string_view("\r\n") : lines[i].end;
            out += entry_line(key, value);
            continue;
        }
        out.append(lines[i].end);
    }
    return out;
}

std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback) {
    std::string content;
    // A file that cannot be opened or read falls back to the default, just like a missing key.
    if (!read_file(path, content)) return std::string(fallback);
    auto value = find_value(content, section, key);
    return value ? std::move(*value) : std::string(fallback);
}

bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value) {
    std::string content;
    mode_t mode = 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // A file the user made read-only stays as it is, also for a user who could
        // override its mode.
        const bool read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        // An existing file that this process cannot write or read makes the call fail before any
        // temporary file is created.
        if (read_only || ::access(path.c_str(), W_OK) != 0 || !read_file(path, content)) {
            return false;
        }
        // The new file takes over all permission bits of the old one, including the set-id and
        // sticky bits.
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        // Any stat failure other than a missing file counts as a failure.
        return false;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and restored at once. A new
        // file then gets 0666 minus the mask, for example 0644 for a mask of 022.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string updated = set_value(content, section, key, value);

    // mkstemp fills in the X's and creates the file in the target's directory, so the rename stays
    // on one file system and replaces the target in one step.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes where it stopped. It retries on
    // EINTR and stops at any error or zero-byte write.
    while (ok && done < updated.size()) {
        const ssize_t n = ::write(fd, updated.data() + done, updated.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // fsync and close run even after a failed write, so the descriptor is always closed. ok stays
    // false once any step has failed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Only a complete, synced file is renamed over the target; otherwise the temporary file is
    // removed.
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace pushdesk::ini
