/*
 * Searching, trimming, splitting, case folding, byte slicing and integer reading over code page
 * 936 text. The search, space and fold routines walk the text from its first byte with
 * char_length_at, so they look only at character starts and judge each byte by the character it
 * belongs to; left_part, right_part and middle_part count plain bytes instead. Found positions are
 * 1-based, with 0 for none.
 */
#include "text/text_rules.h"

#include <algorithm>
#include <climits>

#include "text/codepage.h"

namespace pushdesk {

namespace {

// Unsigned, so comparisons with bytes such as 0xA1 hold where char is signed.
unsigned char byte_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]);
}

unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// The character's length decides: a one-byte 0x20 or a two-byte A1 A1; a lone A1 at the text's end
// has length 1 and is no space.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t len) {
    if (len == 1) return text[pos] == ' ';
    return len == 2 && byte_at(text, pos) == 0xA1 && byte_at(text, pos + 1) == 0xA1;
}

// Compares the needle at a character start of the text. Folding follows the text's own
// character structure, so only single-byte characters are folded.
bool matches_at(std::string_view text, std::size_t pos, std::string_view needle,
                bool case_sensitive) {
    // pos must be at most the text's size; a needle longer than what remains never matches.
    if (needle.size() > text.size() - pos) return false;
    if (case_sensitive) return text.compare(pos, needle.size(), needle) == 0;
    std::size_t i = 0;
    while (i < needle.size()) {
        // Lengths come from the text, not the needle: a two-byte character is compared whole, or
        // only its first byte when the needle has one byte left.
        const std::size_t len = char_length_at(text, pos + i);
        if (len > 1) {
            const std::size_t n = std::min(len, needle.size() - i);
            if (text.compare(pos + i, n, needle.substr(i, n)) != 0) return false;
        } else if (fold(byte_at(text, pos + i)) != fold(static_cast<unsigned char>(needle[i]))) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t start,
                      bool case_sensitive) {
    // start 0 and 1 both give byte 0; start 5 gives byte 4.
    const std::size_t from = start > 1 ? start - 1 : 0;
    // Walks from byte 0 so character starts stay right, skipping those before from; a start inside
    // a character thus moves on to the next start. Empty text gives 0.
    for (std::size_t pos = 0; pos < text.size(); pos += char_length_at(text, pos)) {
        if (pos < from) continue;
        if (matches_at(text, pos, needle, case_sensitive)) return pos + 1;
    }
    return 0;
}

std::size_t find_last_text(std::string_view text, std::string_view needle, bool case_sensitive) {
    std::size_t found = 0;
    // Keeps the last hit, so every character start is tried.
    for (std::size_t pos = 0; pos < text.size(); pos += char_length_at(text, pos)) {
        if (matches_at(text, pos, needle, case_sensitive)) found = pos + 1;
    }
    return found;
}

bool contains_text(std::string_view text, std::string_view needle, bool case_sensitive) {
    return find_text(text, needle, 0, case_sensitive) != 0;
}

// begin is the first non-space character, end the end of the last one; with none, empty text
// included, the result is empty.
std::string trim_spaces(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = char_length_at(text, pos);
        if (!is_space_at(text, pos, len)) {
            if (!seen) begin = pos;
            seen = true;
            end = pos + len;
        }
        pos += len;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string remove_all_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = char_length_at(text, pos);
        if (!is_space_at(text, pos, len)) out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

bool is_all_spaces(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = char_length_at(text, pos);
        if (!is_space_at(text, pos, len)) return false;
        pos += len;
    }
    return true;
}

// Separators are matched case-sensitively at character starts only: "a,,b" on "," gives a, an
// empty piece, b; "a," gives just a.
std::vector<std::string> split_text(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t piece_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (matches_at(text, pos, separator, true)) {
            pieces.emplace_back(text.substr(piece_start, pos - piece_start));
            piece_start = pos + separator.size();
            // Character starts stay counted from the beginning, even when the separator
            // ends in a lone lead byte.
            while (pos < piece_start) pos += char_length_at(text, pos);
        } else {
            pos += char_length_at(text, pos);
        }
    }
    if (piece_start < text.size()) pieces.emplace_back(text.substr(piece_start));
    return pieces;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (std::size_t pos = 0; pos < out.size();) {
        const std::size_t len = char_length_at(out, pos);
        if (len == 1) out[pos] = static_cast<char>(fold(byte_at(out, pos)));
        pos += len;
    }
    return out;
}

std::string left_part(std::string_view text, long long count) {
    if (count <= 0) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(count)));
}

std::string right_part(std::string_view text, long long count) {
    if (count <= 0) return {};
    // Clamping n to the size keeps the subtraction from going below 0.
    const auto n = std::min(text.size(), static_cast<std::size_t>(count));
    return std::string(text.substr(text.size() - n));
}

std::string middle_part(std::string_view text, long long start, long long count) {
    if (count <= 0) return {};
    // A start of 1 or less begins at byte 0; a start past the end gives "" before substr could
    // throw; substr cuts count to what remains.
    const std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
    if (from >= text.size()) return {};
    return std::string(text.substr(from, static_cast<std::size_t>(count)));
}

// Two passes: first a narrow copy with full-width forms made single-byte, then an atoi-style read
// of that copy.
int read_integer(std::string_view text) {
    // Full-width forms first, so "－１２" reads as "-12".
    std::string narrow;
    narrow.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = char_length_at(text, pos);
        if (len == 2 && byte_at(text, pos) == 0xA3 && byte_at(text, pos + 1) >= 0xA1 &&
            byte_at(text, pos + 1) <= 0xFE) {
            // The trail byte less 0x80 is the ASCII form: A3 B1 gives 0x31, '1'.
            narrow.push_back(static_cast<char>(byte_at(text, pos + 1) - 0x80));
        } else if (len == 2 && byte_at(text, pos) == 0xA1 && byte_at(text, pos + 1) == 0xA1) {
            narrow.push_back(' ');
        } else {
            narrow.append(text.substr(pos, len));
        }
        pos += len;
    }
    std::size_t i = 0;
    while (i < narrow.size() && (narrow[i] == ' ' || (narrow[i] >= '\t' && narrow[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) {
        negative = narrow[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i) {
        value = value * 10 + (narrow[i] - '0');
        // Capping at INT_MAX + 1 keeps long digit runs from overflowing and still lets -2147483648
        // come out exact; -2147483649 is capped to 2147483648, so it too gives INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string cp936(std::string_view utf8_literal) {
    return utf8_to_cp936(utf8_literal);
}

}  // namespace pushdesk
