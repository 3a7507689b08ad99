#include "settings/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/in_place.h"
#include "base/user_dirs.h"
#include "text/text_rules.h"

namespace pushdesk::ini {

namespace {

struct Line {
    std::size_t begin = 0;  // offset of the line in the content
    std::string_view text;  // without its line end
    std::string_view end;   // "\r\n", "\n", "\r" or "" for a last line without one

    std::size_t after() const { return begin + text.size() + end.size(); }
};

// Walks the non-empty lines of a content in place: a file of millions of bare line ends
// costs no more than its own bytes.
class LineReader {
  public:
    explicit LineReader(std::string_view content) : content_(content) {}

    // Empty lines hold no header and no entry: they are passed over without a look.
    bool next(Line& line) {
        while (pos_ < content_.size() && (content_[pos_] == '\n' || content_[pos_] == '\r')) {
            ++pos_;
        }
        if (pos_ >= content_.size()) return false;
        const std::size_t stop = content_.find_first_of("\r\n", pos_);
        line.begin = pos_;
        if (stop == std::string_view::npos) {
            line.text = content_.substr(pos_);
            line.end = {};
            pos_ = content_.size();
            return true;
        }
        std::size_t after = stop + 1;
        if (content_[stop] == '\r' && after < content_.size() && content_[after] == '\n') ++after;
        line.text = content_.substr(pos_, stop - pos_);
        line.end = content_.substr(stop, after - stop);
        pos_ = after;
        return true;
    }

  private:
    std::string_view content_;
    std::size_t pos_ = 0;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// The name of a section header line, or nullopt for any other line.
std::optional<std::string_view> section_name(std::string_view line) {
    line = trim_blanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos) line = line.substr(0, close);
    return trim_blanks(line);
}

bool is_comment(std::string_view line) {
    line = trim_blanks(line);
    return !line.empty() && line.front() == ';';
}

// The key of an entry line, or nullopt when the line holds no entry.
std::optional<std::string_view> entry_key(std::string_view line) {
    if (is_comment(line)) return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim_blanks(line.substr(0, eq));
}

std::string entry_value(std::string_view line) {
    std::string_view value = trim_blanks(line.substr(line.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if (value.size() > value_buffer_size - 1) value = value.substr(0, value_buffer_size - 1);
    return std::string(value);
}

struct Found {
    std::optional<Line> key;
    Line last_entry;  // last non-blank line of the section, its header at least
};

std::optional<Found> locate(std::string_view content, std::string_view section,
                            std::string_view key) {
    LineReader reader(content);
    Line line;
    bool inside = false;
    Found found;
    while (reader.next(line)) {
        const auto name = section_name(line.text);
        if (inside && name) break;
        if (!inside) {
            if (name && same_name(*name, section)) {
                inside = true;
                found.last_entry = line;
            }
            continue;
        }
        if (!trim_blanks(line.text).empty()) found.last_entry = line;
        if (!found.key) {
            const auto k = entry_key(line.text);
            if (k && same_name(*k, key)) found.key = line;
        }
    }
    if (!inside) return std::nullopt;
    return found;
}

std::string entry_line(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line.append(value);
    line += "\r\n";
    return line;
}

// Where the copy of a file rewritten in place waits until its new content is flushed.
std::optional<std::string> keep_folder() {
    const UserPath folder = user_dirs::data_folder();
    if (!folder) return std::nullopt;
    return folder.path().string();
}

// A write in place that was cut is undone before the file is looked at.
void undo_cut_write(const std::string& path) {
    if (const auto keep = keep_folder()) in_place::recover(path, *keep);
}

bool read_file(const std::string& path, std::string& content) {
    undo_cut_write(path);
    return file_io::read_regular_file(path, content);
}

}  // namespace

std::optional<std::string> find_value(std::string_view content, std::string_view section,
                                      std::string_view key) {
    const auto found = locate(content, section, key);
    if (!found || !found->key) return std::nullopt;
    return entry_value(found->key->text);
}

std::vector<std::optional<std::string>> find_values(std::string_view content,
                                                    std::string_view section,
                                                    const std::vector<std::string_view>& keys) {
    std::vector<std::optional<std::string>> values(keys.size());
    LineReader reader(content);
    Line line;
    bool inside = false;
    while (reader.next(line)) {
        const auto name = section_name(line.text);
        if (inside && name) break;
        if (!inside) {
            inside = name && same_name(*name, section);
            continue;
        }
        const auto k = entry_key(line.text);
        if (!k) continue;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!values[i] && same_name(*k, keys[i])) values[i] = entry_value(line.text);
        }
    }
    return values;
}

std::string set_value(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value) {
    const auto found = locate(content, section, key);
    std::string out;
    out.reserve(content.size() + key.size() + value.size() + section.size() + 8);

    if (!found) {
        out.append(content);
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
        out += '[';
        out.append(section);
        out += "]\r\n";
        out += entry_line(key, value);
        return out;
    }
    if (found->key) {
        out.append(content.substr(0, found->key->begin));
        out += entry_line(key, value);
        out.append(content.substr(found->key->after()));
        return out;
    }
    const Line& last = found->last_entry;
    out.append(content.substr(0, last.begin + last.text.size()));
    out += last.end.empty() ? std::string_view("\r\n") : last.end;
    out += entry_line(key, value);
    out.append(content.substr(last.after()));
    return out;
}

std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback) {
    std::string content;
    if (!read_file(path, content)) return std::string(fallback);
    auto value = find_value(content, section, key);
    return value ? std::move(*value) : std::string(fallback);
}

std::vector<std::optional<std::string>> read_values(const std::string& path,
                                                    std::string_view section,
                                                    const std::vector<std::string_view>& keys) {
    std::string content;
    if (!read_file(path, content)) return std::vector<std::optional<std::string>>(keys.size());
    return find_values(content, section, keys);
}

bool write_values(const std::string& path, std::string_view section,
                  const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
    // A link keeps pointing where it did: the file it names is the one that changes.
    const std::string target = atomic_file::resolve_links(path);
    if (target.empty()) return false;
    std::string content;
    mode_t mode = 0;
    bool exists = false;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        // A file the user made read-only stays as it is, also for a user who could
        // override its mode.
        const bool read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        if (!S_ISREG(info.st_mode) || read_only || ::access(target.c_str(), W_OK) != 0 ||
            !read_file(target, content)) {
            return false;
        }
        mode = info.st_mode & 07777;
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    for (const auto& [key, value] : entries) content = set_value(content, section, key, value);

    if (atomic_file::replace(target, content, mode)) return true;
    // A writable file in a folder that takes no new file can still be written in place,
    // but only with a copy of the old one kept where a cut write can be undone from.
    const bool folder_refused = errno == EACCES || errno == EPERM || errno == EROFS;
    if (!exists || !folder_refused) return false;
    const auto keep = keep_folder();
    return keep && in_place::write(target, content, *keep);
}

bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value) {
    return write_values(path, section, {{key, value}});
}

}  // namespace pushdesk::ini
