// Private-profile (INI) files as the settings file has always used them: code page 936
// bytes kept as they are, names matched without regard to ASCII case, and every line we
// do not write left byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pushdesk::ini {

// A value is read into a buffer of this size, so at most one byte less reaches the caller.
inline constexpr std::size_t value_buffer_size = 10240;

// The value of `key` in the first `section` of `content`: blanks around it trimmed,
// one pair of matching surrounding quotes removed, cut to value_buffer_size - 1 bytes.
// nullopt when the section or the key is missing.
std::optional<std::string> find_value(std::string_view content, std::string_view section,
                                      std::string_view key);

// find_value for several keys of one section in a single pass, in the order of `keys`.
std::vector<std::optional<std::string>> find_values(std::string_view content,
                                                    std::string_view section,
                                                    const std::vector<std::string_view>& keys);

// `content` with `key=value` set in `section`: an existing key keeps its place, a new key
// follows the last entry of its section, a missing section is appended at the end.
// Lines we write end in CR LF.
std::string set_value(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value);

// File forms. A missing or unreadable file, and anything but a regular file (a FIFO is
// never waited on), reads as empty; `fallback` stands in for a missing value. Reading is
// linear in the file's size, in time and in memory. A write in place that was cut (see
// write_values) is undone first.
std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback = {});
std::vector<std::optional<std::string>> read_values(const std::string& path,
                                                    std::string_view section,
                                                    const std::vector<std::string_view>& keys);

// Sets every entry in one replacement of the file: a temporary file in the same folder,
// flushed and renamed over the old one, so a crash or a kill leaves either the old file or
// the new one. A symbolic link is followed and stays a link; its target is replaced. A
// writable file in a folder that takes no new file is rewritten in place instead, with a
// flushed copy of the old content kept in the user's data folder until the write is
// flushed (nothing is written when there is no such folder). False (and the file
// untouched) when it cannot be written, or is read-only by its mode.
bool write_values(const std::string& path, std::string_view section,
                  const std::vector<std::pair<std::string_view, std::string_view>>& entries);
bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value);

}  // namespace pushdesk::ini
