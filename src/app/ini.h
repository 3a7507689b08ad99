// Private-profile (INI) files as the settings file has always used them: code page 936
// bytes kept as they are, names matched without regard to ASCII case, and every line we
// do not write left byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pushdesk::ini {

// A value is read into a buffer of this size, so at most one byte less reaches the caller.
inline constexpr std::size_t value_buffer_size = 10240;

// The value of `key` in the first `section` of `content`: blanks around it trimmed,
// one pair of matching surrounding quotes removed, cut to value_buffer_size - 1 bytes.
// nullopt when the section or the key is missing.
std::optional<std::string> find_value(std::string_view content, std::string_view section,
                                      std::string_view key);

// `content` with `key=value` set in `section`: an existing key keeps its place, a new key
// follows the last entry of its section, a missing section is appended at the end.
// Lines we write end in CR LF.
std::string set_value(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value);

// File forms. A missing or unreadable file reads as empty; `fallback` stands in for a
// missing value.
std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback = {});

// Writes through a temporary file renamed over the old one, so a crash never leaves a
// half-written file. False (and the file untouched) when it cannot be written.
bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value);

}  // namespace pushdesk::ini
