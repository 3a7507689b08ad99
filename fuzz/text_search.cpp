// Searching, splitting, trimming, casing and number reading on arbitrary bytes. The first
// byte is the search start, the second the needle's length, the third the switches; then
// the needle, then the text (so a lead byte often ends either of them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "four_byte.h"
#include "text/text_rules.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Character starts by the shared rule: a lead byte takes the next byte with it, a four-byte
// sequence is one character.
std::size_t char_len(std::string_view t, std::size_t i) {
    return fuzzing::length_model(t, i);
}

std::vector<bool> character_starts(std::string_view t) {
    std::vector<bool> starts(t.size() + 1, false);
    std::size_t i = 0;
    while (i < t.size()) {
        starts[i] = true;
        i += char_len(t, i);
    }
    starts[t.size()] = true;
    return starts;
}

bool is_space_at(std::string_view t, std::size_t i, const std::vector<bool>& starts) {
    if (!starts[i]) return false;
    if (t[i] == ' ') return true;
    return i + 1 < t.size() && t[i] == '\xA1' && t[i + 1] == '\xA1';
}

// Every match position (0-based character starts) by brute force.
std::vector<std::size_t> all_matches(std::string_view text, std::string_view needle,
                                     bool case_sensitive) {
    const std::string hay = case_sensitive ? std::string(text) : pushdesk::lower_ascii(text);
    const std::string pin = case_sensitive ? std::string(needle) : pushdesk::lower_ascii(needle);
    const auto starts = character_starts(text);
    std::vector<std::size_t> found;
    for (std::size_t q = 0; q < text.size(); ++q) {
        if (starts[q] && pin.size() <= hay.size() - q && hay.compare(q, pin.size(), pin) == 0) {
            found.push_back(q);
        }
    }
    return found;
}

void check_search(std::string_view text, std::string_view needle, std::size_t start, bool cs) {
    const auto matches = all_matches(text, needle, cs);
    const auto starts = character_starts(text);
    // A start inside a character moves on to the next one.
    std::size_t from = start > 1 ? start - 1 : 0;
    while (from < text.size() && !starts[from]) ++from;
    std::size_t first = 0;
    for (std::size_t q : matches) {
        if (q >= from) {
            first = q + 1;
            break;
        }
    }
    check(pushdesk::find_text(text, needle, start, cs) == first);
    check(pushdesk::find_last_text(text, needle, cs) == (matches.empty() ? 0 : matches.back() + 1));
    check(pushdesk::contains_text(text, needle, cs) == !matches.empty());
}

void check_split(std::string_view text, std::string_view separator) {
    const auto pieces = pushdesk::split_text(text, separator);
    if (text.empty()) {
        check(pieces.empty());
        return;
    }
    std::string joined;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) joined += separator;
        joined += pieces[k];
    }
    // The piece after the last separator is dropped only when it is empty.
    const bool exact = joined == text;
    const bool trailing = joined + std::string(separator) == text;
    check(exact || trailing);
    if (separator.empty()) {
        check(pieces.size() == 1 && pieces[0] == text);
        return;
    }
    // Each cut is a separator that begins on a character start of the text.
    const auto starts = character_starts(text);
    std::size_t pos = 0;
    for (std::size_t k = 0; k + 1 < pieces.size() || (k < pieces.size() && trailing && !exact);
         ++k) {
        pos += pieces[k].size();
        check(starts[pos] && text.substr(pos, separator.size()) == separator);
        pos += separator.size();
    }
}

void check_trim(std::string_view text) {
    const std::string trimmed = pushdesk::trim_spaces(text);
    const auto starts = character_starts(text);
    std::size_t begin = 0;
    while (begin < text.size() && is_space_at(text, begin, starts))
        begin += text[begin] == ' ' ? 1 : 2;
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const std::size_t len = char_len(text, i);
        if (!is_space_at(text, i, starts)) end = i + len;
        i += len;
    }
    check(trimmed == text.substr(begin, end - begin));

    const std::string removed = pushdesk::remove_all_spaces(text);
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = char_len(text, i);
        if (!is_space_at(text, i, starts)) kept += text.substr(i, len);
        i += len;
    }
    check(removed == kept);
}

void check_lower(std::string_view text) {
    const std::string lower = pushdesk::lower_ascii(text);
    check(lower.size() == text.size());
    const auto starts = character_starts(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool single = starts[i] && (i + 1 == text.size() || starts[i + 1]);
        const char c = text[i];
        const char want = single && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        check(lower[i] == want);
    }
}

void check_integer(std::string_view text) {
    const int value = pushdesk::read_integer(text);
    // A text of plain ASCII reads the same once written in full-width forms.
    bool plain = true;
    std::string wide;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x21 && b <= 0x7E) {
            wide += '\xA3';
            wide += static_cast<char>(b + 0x80);
        } else if (b == 0x20) {
            wide += "\xA1\xA1";
        } else if (b >= '\t' && b <= '\r') {
            wide += c;
        } else {
            plain = false;
            break;
        }
    }
    if (plain) check(pushdesk::read_integer(wide) == value);
    // A plain number of up to nine digits reads as itself.
    if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == text.npos) {
        check(value == std::stoi(std::string(text)));
    }
}

void check_parts(std::string_view text, long long count) {
    check(pushdesk::left_part(text, count) == (count <= 0 ? "" : text.substr(0, count)));
    const std::string right = pushdesk::right_part(text, count);
    check(right.size() == (count <= 0 ? 0 : std::min<std::size_t>(count, text.size())));
    check(text.substr(text.size() - right.size()) == right);
    const long long start = count / 4;
    const std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
    const std::string middle = pushdesk::middle_part(text, start, count);
    check(middle == (count <= 0 || from >= text.size() ? "" : text.substr(from, count)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t start = data[0];
    const std::size_t needle_size = std::min<std::size_t>(data[1] % 12, size - 3);
    const bool case_sensitive = (data[2] & 1) != 0;
    const auto* bytes = reinterpret_cast<const char*>(data) + 3;
    // Switch 2 turns 0x1F markers of needle and text into four-byte sequences.
    const bool widen = (data[2] & 2) != 0;
    const std::string_view raw_needle(bytes, needle_size);
    const std::string_view raw_text(bytes + needle_size, size - 3 - needle_size);
    const std::string needle_store =
        widen ? fuzzing::with_four_byte_sequences(raw_needle) : std::string(raw_needle);
    const std::string text_store =
        widen ? fuzzing::with_four_byte_sequences(raw_text) : std::string(raw_text);
    const std::string_view needle = needle_store;
    const std::string_view text = text_store;

    check_search(text, needle, start, case_sensitive);
    check_search(text, text.substr(0, std::min<std::size_t>(text.size(), 3)), start, true);
    check_split(text, needle);
    check_trim(text);
    check_lower(text);
    check_integer(text);
    check_parts(text, static_cast<long long>(data[2]) - 8);
    return 0;
}
