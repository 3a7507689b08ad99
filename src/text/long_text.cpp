#include "text/long_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <random>

#include "text/text_rules.h"

namespace pushdesk {
namespace {

// The layout reads its text one character at a time with a rule of its own: any byte above
// 126 (0x7F included) starts a double-byte character, a four-byte sequence is one character
// of four bytes, and CR directly followed by LF is a line break. Preparation and breaking
// use the same reading so they agree on boundaries.
bool is_lead(char c) {
    return static_cast<unsigned char>(c) > 126;
}

bool is_break_at(std::string_view t, std::size_t i) {
    return t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n';
}

// Length of a character that is not a line break.
std::size_t text_char_length(std::string_view t, std::size_t i) {
    return char_length_at(t, i, LeadBytes::from_0x7F);
}

std::size_t char_length(std::string_view t, std::size_t i) {
    return is_break_at(t, i) ? 2 : text_char_length(t, i);
}

bool mark_in(std::string_view t, std::size_t i, const char* const* marks, std::size_t count) {
    if (i + 1 >= t.size()) return false;
    for (std::size_t k = 0; k < count; ++k) {
        if (t[i] == marks[k][0] && t[i + 1] == marks[k][1]) return true;
    }
    return false;
}

// Opening marks must not end a line: 《 （ “ 〈 ‘
constexpr const char* kOpening[] = {"\xA1\xB6", "\xA3\xA8", "\xA1\xB0", "\xA1\xB4", "\xA1\xAE"};
// Closing marks must not start one: 》 ） ” 〉 ， 。 ？ ： ’ ； 、
constexpr const char* kClosing[] = {"\xA1\xB7", "\xA3\xA9", "\xA1\xB1", "\xA1\xB5",
                                    "\xA3\xAC", "\xA1\xA3", "\xA3\xBF", "\xA3\xBA",
                                    "\xA1\xAF", "\xA3\xBB", "\xA1\xA2"};

bool is_opening(std::string_view t, std::size_t i) {
    return mark_in(t, i, kOpening, std::size(kOpening));
}
bool is_closing(std::string_view t, std::size_t i) {
    return mark_in(t, i, kClosing, std::size(kClosing));
}

bool ends_with_crlf(std::string_view line) {
    return line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n';
}

// One pass of a symbol replacement: left to right, without overlaps, matches only at
// character starts (the patterns are ASCII, so a trail byte never starts one).
std::string replace_symbol(std::string_view t, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (t.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
            continue;
        }
        const std::size_t len = text_char_length(t, i);
        out.append(t, i, len);
        i += len;
    }
    return out;
}

std::string full_width(std::string_view t) {
    std::string out;
    out.reserve(t.size() * 2);
    std::size_t i = 0;
    while (i < t.size()) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (is_lead(t[i])) {
            const std::size_t len = text_char_length(t, i);
            out.append(t, i, len);
            i += len;
            continue;
        }
        if (c == 0x20) {
            out += "\xA1\xA1";
        } else if (c >= 0x21 && c <= 0x7D) {
            out += '\xA3';
            out += static_cast<char>(c | 0x80);
        } else if (c == 0x7E) {
            out += "\xA1\xAB";
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

// The number of bytes of `s` (longer than `w`) that make the next line.
std::size_t next_cut(std::string_view s, long long w, bool plain_cut) {
    const auto n = static_cast<long long>(s.size());
    long long d = 0;
    long long word_start = 0;
    bool in_word = false;
    bool straddles = false;  // a line break of the text runs from w - 1 to w
    while (d < w) {
        const auto i = static_cast<std::size_t>(d);
        if (is_lead(s[i])) {
            in_word = false;
            word_start = 0;
            // A character that would straddle the width waits for the next line.
            const auto len = static_cast<long long>(text_char_length(s, i));
            if (d + len > w && len > 1) break;
            d += len;
        } else if (s[i] == ' ') {
            in_word = false;
            word_start = 0;
            d += 1;
        } else if (is_break_at(s, i)) {
            d += 2;
            straddles = d == w + 1;
            break;
        } else {
            if (!in_word) {
                word_start = d;
                in_word = true;
            }
            d += 1;
        }
    }

    if (d >= w) {
        if (!plain_cut && word_start > 0 && !is_lead(s[static_cast<std::size_t>(w)])) {
            d = word_start;  // the word running into the width moves down whole
        } else {
            d = w;
        }
        // Keep the text's CR LF together: the line ends before it instead.
        if (straddles && d == w) d = w - 1;
    }

    if (!plain_cut && d > 0 && d < n && !ends_with_crlf(s.substr(0, static_cast<std::size_t>(d)))) {
        const auto cut = static_cast<std::size_t>(d);
        if (d >= 2 && is_opening(s, cut - 2)) {
            d -= 2;
        } else if (is_closing(s, cut)) {
            // The closing mark takes the line's last character down with it.
            std::size_t i = 0;
            std::size_t last = 0;
            while (i < cut) {
                last = i;
                i += char_length(s, i);
            }
            d = static_cast<long long>(last);
        }
    }

    // Every line takes at least one whole character, so any width terminates.
    if (d <= 0) return char_length(s, 0);
    return static_cast<std::size_t>(d);
}

// Calls on_line(offset, length, last) for every line of the prepared text.
template <class OnLine>
void break_lines(std::string_view prepared, int line_width, bool plain_cut, OnLine&& on_line) {
    const long long w = line_width;
    std::size_t pos = 0;
    while (pos < prepared.size() && static_cast<long long>(prepared.size() - pos) > w) {
        const std::size_t d = next_cut(prepared.substr(pos), w, plain_cut);
        on_line(pos, d, false);
        pos += d;
    }
    on_line(pos, prepared.size() - pos, true);
}

}  // namespace

std::string prepare_long_text(std::string_view text, bool convert_symbols, int indent) {
    std::string converted;
    if (convert_symbols) {
        converted = replace_symbol(text, "...", "\xA1\xAD");      // …
        converted = replace_symbol(converted, "->", "\xA1\xFA");  // →
        converted = replace_symbol(converted, "<-", "\xA1\xFB");  // ←
        converted = replace_symbol(converted, "--", "\xA1\xAA");  // —
        converted = full_width(converted);
        text = converted;
    }
    if (indent < 1) return std::string(text);

    const std::string spaces(static_cast<std::size_t>(indent), ' ');
    // Every line break holds an LF, so counting them bounds the room the indents need.
    const auto lf_count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::string out;
    out.reserve(text.size() + spaces.size() * (lf_count + 1));
    out += spaces;
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_break_at(text, i)) {
            i += 2;
            out.append(text, run, i - run);
            out += spaces;
            run = i;
        } else {
            i += text_char_length(text, i);
        }
    }
    if (run < text.size()) out.append(text, run, text.size() - run);
    return out;
}

std::vector<std::size_t> long_text_line_lengths(std::string_view prepared, int line_width,
                                                bool plain_cut) {
    std::vector<std::size_t> lengths;
    break_lines(prepared, line_width, plain_cut,
                [&](std::size_t, std::size_t len, bool) { lengths.push_back(len); });
    return lengths;
}

std::string layout_long_text(std::string_view text, std::optional<int> line_width, bool plain_cut,
                             bool convert_symbols, int indent) {
    if (!line_width) return std::string(text);
    const std::string prepared = prepare_long_text(text, convert_symbols, indent);
    const std::string_view p = prepared;

    std::string out;
    // Lines run a little short of the width where words move down; leave room for that.
    const std::size_t per_line = static_cast<std::size_t>(std::max(*line_width / 2, 1));
    out.reserve(p.size() + (p.size() / per_line + 1) * 2);
    break_lines(p, *line_width, plain_cut, [&](std::size_t off, std::size_t len, bool last) {
        const std::string_view line = p.substr(off, len);
        out += line;
        if (!last && !ends_with_crlf(line)) out += "\r\n";
    });
    return out;
}

namespace {
// Keeps two seedings within the same millisecond apart; lives as long as the program.
std::atomic<std::uint64_t> seeding_counter{0};
}  // namespace

std::string random_text(int length, std::optional<int> kind, EventPump& pump) {
    const std::uint64_t seed = pump.tick_ms() + seeding_counter.load();
    seeding_counter += 100 + (seed & 0xFF);
    std::mt19937 generator(static_cast<std::uint32_t>(seed));
    const auto draw = [&](std::uint32_t lo, std::uint32_t hi) {
        return lo + generator() % (hi - lo + 1);
    };

    static constexpr std::array<char, 5> kOdd = {'1', '3', '5', '7', '9'};
    static constexpr std::array<char, 5> kEven = {'0', '2', '4', '6', '8'};
    const int k = kind.value_or(0);
    std::string out;
    for (int i = 0; i < length; ++i) {
        if (k == 0) {
            out += static_cast<char>('0' + draw(1, 10) - 1);
        } else if (k == 1) {
            out += kOdd[draw(1, 5) - 1];
        } else if (k == 2) {
            out += kEven[draw(1, 5) - 1];
        }
        pump.process_pending();
    }
    return out;
}

}  // namespace pushdesk
