#include "text/long_text.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>

#include "text/codepage.h"
#include "text/text_rules.h"

namespace pushdesk {
namespace {

// The layout reads characters as the text rules do (char_length_at), except that CR
// directly followed by LF is one line break. Preparation and breaking read alike, so they
// agree on boundaries.
bool is_break_at(std::string_view t, std::size_t i) {
    return t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n';
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// Where a grapheme cluster of several characters goes on across a character start of the
// prepared text, as ICU's character break iterator finds it on the text's Unicode form.
// Two neighbouring characters of one or two bytes never share a cluster, CR LF aside (the
// tests hold the code page's tables to that), so a cluster of several characters always
// holds a four-byte one: ICU only reads the stretches around those, with one character of
// context on either side, and the rest of the text costs one walk over its characters.
class Clusters {
  public:
    explicit Clusters(std::string_view t) {
        std::size_t before = 0;  // start of the character before `i`
        std::size_t i = 0;
        while (i < t.size()) {
            const std::size_t len = char_length_at(t, i);
            if (len < 4) {
                before = i;
                i += len;
                continue;
            }
            // The stretch goes on while a four-byte character is at most one character away.
            std::size_t end = i + len;
            while (end < t.size()) {
                const std::size_t next = char_length_at(t, end);
                end += next;
                if (next < 4 && (end >= t.size() || char_length_at(t, end) < 4)) break;
            }
            read_stretch(t, before < i ? before : i, end);
            i = end;
        }
    }

    // The character starting at `i` belongs to the cluster of the one before it.
    bool continues_at(std::size_t i) const { return !joined_.empty() && joined_[i]; }

  private:
    struct Start {
        std::size_t byte;
        std::size_t unit;
    };

    void read_stretch(std::string_view t, std::size_t begin, std::size_t end) {
        units_.clear();
        starts_.clear();
        for (std::size_t i = begin; i < end; i += char_length_at(t, i)) {
            starts_.push_back({i, units_.size()});
            units_ += cp936_to_utf16(t.substr(i, char_length_at(t, i)));
        }
        UErrorCode status = U_ZERO_ERROR;
        if (!iterator_) {
            iterator_.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
            // Without ICU's break data every character stands alone.
            if (U_FAILURE(status)) iterator_.reset();
        }
        if (!iterator_) return;
        ubrk_setText(iterator_.get(), reinterpret_cast<const UChar*>(units_.data()),
                     static_cast<std::int32_t>(units_.size()), &status);
        if (U_FAILURE(status)) return;
        std::int32_t boundary = ubrk_first(iterator_.get());
        for (std::size_t k = 1; k < starts_.size(); ++k) {
            const auto unit = static_cast<std::int32_t>(starts_[k].unit);
            while (boundary != UBRK_DONE && boundary < unit) boundary = ubrk_next(iterator_.get());
            if (boundary == unit) continue;
            if (joined_.empty()) joined_.resize(t.size() + 1, false);
            joined_[starts_[k].byte] = true;
        }
    }

    std::vector<bool> joined_;
    std::u16string units_;
    std::vector<Start> starts_;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator_;
};

// The prepared text from a line's start on, read in the units the layout never splits: a
// character, or a grapheme cluster of several.
class Rest {
  public:
    Rest(std::string_view prepared, std::size_t pos, const Clusters& clusters)
        : s(prepared.substr(pos)), pos_(pos), clusters_(clusters) {}

    // Bytes of the unit at `i` (not a line break), counted no further than one character
    // past `room`: a larger result only says the unit does not fit.
    std::size_t unit(std::size_t i, std::size_t room) const {
        std::size_t end = i + char_length_at(s, i);
        while (end < s.size() && end - i <= room && clusters_.continues_at(pos_ + end)) {
            end += char_length_at(s, end);
        }
        return end - i;
    }

    const std::string_view s;

  private:
    std::size_t pos_;
    const Clusters& clusters_;
};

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
        const std::size_t len = char_length_at(t, i);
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
        const std::size_t len = char_length_at(t, i);
        if (len > 1) {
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

// The line's first unit when it fits the width, else as many of its characters as fit, and
// at least one: only a unit wider than the whole line is ever cut, and then between
// characters. This also gives every line at least one character, so any width terminates.
std::size_t first_piece(const Rest& r, long long w) {
    if (is_break_at(r.s, 0)) return 2;
    const auto room = static_cast<std::size_t>(std::max(w, 0LL));
    const std::size_t whole = r.unit(0, room);
    if (whole <= room) return whole;
    std::size_t fit = char_length_at(r.s, 0);
    while (fit < whole) {
        const std::size_t len = char_length_at(r.s, fit);
        if (fit + len > room) break;
        fit += len;
    }
    return fit;
}

// The number of bytes of the rest (longer than `w`) that make the next line.
std::size_t next_cut(const Rest& r, long long w, bool plain_cut) {
    const std::string_view s = r.s;
    const auto n = static_cast<long long>(s.size());
    long long d = 0;
    long long word_start = 0;
    bool in_word = false;
    bool straddles = false;  // a line break of the text runs from w - 1 to w
    while (d < w) {
        const auto i = static_cast<std::size_t>(d);
        if (is_break_at(s, i)) {
            d += 2;
            straddles = d == w + 1;
            break;
        }
        const auto len = static_cast<long long>(r.unit(i, static_cast<std::size_t>(w - d)));
        if (len > 1) {
            in_word = false;
            word_start = 0;
            // A unit that would straddle the width waits for the next line.
            if (d + len > w) {
                if (d == 0) return first_piece(r, w);
                break;
            }
            d += len;
        } else if (s[i] == ' ') {
            in_word = false;
            word_start = 0;
            d += 1;
        } else {
            if (!in_word) {
                word_start = d;
                in_word = true;
            }
            d += 1;
        }
    }

    if (d >= w) {
        // The word running into the width moves down whole when a single-byte character
        // follows it, i.e. when it goes on past the width.
        if (!plain_cut && word_start > 0 && r.unit(static_cast<std::size_t>(w), 1) == 1) {
            d = word_start;
        } else {
            d = w;
        }
        // Keep the text's CR LF together: the line ends before it instead.
        if (straddles && d == w) d = w - 1;
    }

    if (!plain_cut && d > 0 && d < n && !ends_with_crlf(s.substr(0, static_cast<std::size_t>(d)))) {
        const auto cut = static_cast<std::size_t>(d);
        const bool opening_ends = cut >= 2 && is_opening(s, cut - 2);
        const bool closing_starts = is_closing(s, cut);
        if (opening_ends || closing_starts) {
            std::size_t i = 0;
            std::size_t last = 0;
            while (i < cut) {
                last = i;
                i += is_break_at(s, i) ? 2 : r.unit(i, cut - i);
            }
            // The opening mark goes down itself (unless it only ends a larger cluster); the
            // closing mark takes the line's last unit down with it.
            if (closing_starts || cut - last == 2) d = static_cast<long long>(last);
        }
    }

    if (d <= 0) return first_piece(r, w);
    return static_cast<std::size_t>(d);
}

// Calls on_line(offset, length, last) for every line of the prepared text.
template <class OnLine>
void break_lines(std::string_view prepared, int line_width, bool plain_cut, OnLine&& on_line) {
    const long long w = line_width;
    const Clusters clusters(prepared);
    std::size_t pos = 0;
    while (pos < prepared.size() && static_cast<long long>(prepared.size() - pos) > w) {
        const std::size_t d = next_cut(Rest(prepared, pos, clusters), w, plain_cut);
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
            i += char_length_at(text, i);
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
