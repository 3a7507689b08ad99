// Text rules shared by every subsystem. Texts are std::string holding code page 936
// bytes: a lead byte (0x81-0xFE) starts a double-byte character with the byte after it,
// except that a GB18030 four-byte sequence (81-FE 30-39 81-FE 30-39) is one character of
// four bytes; every other byte, 0x7F, the euro sign 0x80 and 0xFF included, is a character
// of its own. This header is the one place that decides where characters begin and end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pushdesk {

inline bool is_lead_byte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// A complete four-byte sequence starts at `pos`.
inline bool four_byte_at(std::string_view text, std::size_t pos) {
    if (pos + 3 >= text.size()) return false;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
    return is_lead_byte(b(0)) && digit(b(1)) && is_lead_byte(b(2)) && digit(b(3));
}

// Byte length of the character that starts at `pos`: 4 for a four-byte sequence, else 2
// for a lead byte with a byte after it, else 1.
inline std::size_t char_length_at(std::string_view text, std::size_t pos) {
    if (!is_lead_byte(static_cast<unsigned char>(text[pos])) || pos + 1 >= text.size()) return 1;
    return four_byte_at(text, pos) ? 4 : 2;
}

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
// Whether remove_all_spaces would leave nothing, without building the copy.
bool is_all_spaces(std::string_view text);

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
