// Text rules shared by every subsystem. Texts are std::string holding code page 936
// bytes: a byte of 0x80 or above starts a double-byte character with the byte after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pushdesk {

// Byte length of the character that starts at `pos` (1 or 2; 1 for a lead byte at the end).
std::size_t char_length_at(std::string_view text, std::size_t pos);

// 1-based position of the first match of `needle` at or after `start` (absent, 0 and 1
// all mean the beginning), or 0 when there is none. A match only begins on a character
// start, counted from the beginning of the text; a start inside a character moves on to
// the next one. An empty needle matches at the first character start at or after `start`
// in a non-empty text. `case_sensitive` false folds only single-byte ASCII letters.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t start = 0,
                      bool case_sensitive = true);

// 1-based position of the last match (character starts only), or 0.
std::size_t find_last_text(std::string_view text, std::string_view needle,
                           bool case_sensitive = true);

bool contains_text(std::string_view text, std::string_view needle, bool case_sensitive = true);

// Spaces are 0x20 and the full-width space A1 A1; tabs and line breaks are not spaces.
std::string trim_spaces(std::string_view text);
std::string remove_all_spaces(std::string_view text);

// Every piece before a separator counts, even empty; the piece after the last separator
// counts only when not empty; an empty text gives no pieces.
std::vector<std::string> split_text(std::string_view text, std::string_view separator);

// Only "A"-"Z" change; the second byte of a double-byte character is left alone.
std::string lower_ascii(std::string_view text);

// Byte parts: a count of 0 or less gives "", a count beyond the text is cut to it.
// `start` of middle_part is 1-based.
std::string left_part(std::string_view text, long long count);
std::string right_part(std::string_view text, long long count);
std::string middle_part(std::string_view text, long long start, long long count);

// Full-width ASCII forms (A3 A1..A3 FE) and the full-width space read as their single-byte
// forms; leading blanks skipped; optional sign; the digits that follow. No number gives 0.
// Values beyond the int range saturate.
int read_integer(std::string_view text);

// The bytes of a UTF-8 literal as code page 936, for the program's own fixed texts.
std::string cp936(std::string_view utf8_literal);

}  // namespace pushdesk
