// `pushdesk check`: what each row of the workbook becomes, and what needs fixing first.
#include <sysexits.h>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "cli/common.h"
#include "journal/journal.h"
#include "text/codepage.h"
#include "text/long_text.h"
#include "text/text_rules.h"

namespace pushdesk::cli {

namespace {

// The message points at a literal or at a text that outlives the warnings; "same as row N"
// is only written out, so a sheet full of warnings costs no string per warning.
struct Warning {
    int row;
    std::string_view message;
    int same_as = 0;
};

// What the listing shows of one row.
struct RowFacts {
    int row;  // the sheet's row number
    PostKind kind;
    std::size_t bytes;
    std::size_t lines;  // of a long post's picture
    std::int64_t planned_ms;
};

std::size_t line_count(std::string_view laid_out) {
    if (laid_out.empty()) return 0;
    std::size_t lines = 1;
    for (std::size_t pos = laid_out.find("\r\n"); pos != std::string_view::npos;
         pos = laid_out.find("\r\n", pos + 2)) {
        ++lines;
    }
    return lines;
}

// As lower_ascii(trim_spaces(address)) starting with either scheme, without copying what
// may be a long cell: only the leading spaces and the first characters are looked at.
bool is_web_address(std::string_view address) {
    std::size_t pos = 0;
    while (pos < address.size()) {
        if (address[pos] == ' ') {
            pos += 1;
        } else if (address.substr(pos, 2) == "\xA1\xA1") {
            pos += 2;
        } else {
            break;
        }
    }
    const auto starts_with = [&](std::string_view scheme) {
        if (address.size() - pos < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = address[pos + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    return starts_with("http://") || starts_with("https://");
}

// A text the wire cannot carry as it stands: bytes that are no code page 936 character
// (they would go out as "?"), or control characters other than tab and line breaks.
class Unsendable {
  public:
    bool operator()(std::string_view text) {
        bool plain = true;
        for (char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F) return true;
            plain = plain && b < 0x80;
        }
        return !plain && !survives_conversion(text);
    }

  private:
    static bool round_trips(std::string_view text) {
        return utf16_to_cp936(cp936_to_utf16(text)) == text;
    }

    // The conversion takes one character at a time and none looks at its neighbours, so
    // a text of ASCII and whole double-byte pairs comes back unchanged when each of its
    // pairs does; a pair's answer is kept for the next text. Anything else (a four-byte
    // sequence, a lone lead byte, a pair that does not come back) makes the whole trip.
    bool survives_conversion(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x80) continue;
            if (b < 0x81 || b > 0xFE || i + 1 >= text.size() || text[i + 1] == '\0' ||
                four_byte_at(text, i)) {
                return round_trips(text);
            }
            const std::size_t pair = b << 8 | static_cast<unsigned char>(text[i + 1]);
            if (pairs_[pair] == 0) pairs_[pair] = round_trips(text.substr(i, 2)) ? 1 : -1;
            if (pairs_[pair] < 0) return round_trips(text);
            ++i;
        }
        return true;
    }

    std::vector<std::int8_t> pairs_ = std::vector<std::int8_t>(65536);  // 1 back, -1 not
};

// Only a text of 0x20 and 0xA1 bytes can be blank, so most rows are told apart without
// joining their cells (joined, a lead byte at the end of the first pairs with the second).
bool is_empty_text(const PostCells& cells, std::string& joined) {
    const auto space_bytes_only = [](std::string_view text) {
        return text.find_first_not_of("\x20\xA1") == std::string_view::npos;
    };
    if (!space_bytes_only(cells.text1) || !space_bytes_only(cells.text2)) return false;
    joined.assign(cells.text1).append(cells.text2);
    return is_all_spaces(joined);
}

std::size_t long_post_lines(const PostCells& cells, std::string& joined) {
    std::string_view text = cells.text1;
    if (!cells.text2.empty()) {
        joined.assign(cells.text1).append(cells.text2);
        text = joined;
    }
    return line_count(layout_long_text(text, 40, false, false, 4));
}

// The fingerprints of the sheet's rows and of the journal's accepted cells in one open
// table, so that a row asks once whether its cells came before or went out before. Kept
// as digests beside a table of indices: a map and a set of strings cost an allocation per
// print and a chain of cache misses per probe, twice for every row.
class Prints {
  public:
    struct Seen {
        int first_row;  // of the same cells earlier in the sheet, 0 when none
        bool accepted;
    };

    Prints(const std::unordered_set<std::string>& accepted, std::size_t rows) {
        std::size_t slots = 16;
        while (slots < 2 * (accepted.size() + rows)) slots *= 2;
        slots_.assign(slots, 0);
        entries_.reserve(accepted.size() + rows);
        Digest digest;
        for (const auto& hex : accepted) {
            // Only a print of 64 lower-case digits can equal one made here.
            if (decode(hex, digest)) find_or_add(digest).accepted = true;
        }
    }

    Seen add(const std::string& hex, int row) {
        Digest digest;
        if (!decode(hex, digest)) return {0, false};
        Entry& e = find_or_add(digest);
        const Seen seen{e.first_row, e.accepted};
        if (e.first_row == 0) e.first_row = row;
        return seen;
    }

  private:
    using Digest = std::array<unsigned char, 32>;
    struct Entry {
        Digest digest;
        int first_row = 0;
        bool accepted = false;
    };

    static bool decode(std::string_view hex, Digest& out) {
        static const auto nibbles = [] {
            std::array<std::int8_t, 256> table;
            table.fill(-1);
            for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = c - '0';
            for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = c - 'a' + 10;
            return table;
        }();
        if (hex.size() != 2 * out.size()) return false;
        int bad = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int high = nibbles[static_cast<unsigned char>(hex[2 * i])];
            const int low = nibbles[static_cast<unsigned char>(hex[2 * i + 1])];
            bad |= high | low;
            out[i] = static_cast<unsigned char>(high << 4 | low);
        }
        return bad >= 0;
    }

    Entry& find_or_add(const Digest& digest) {
        // The digest is a hash already: its first bytes place it.
        std::uint64_t place = 0;
        std::memcpy(&place, digest.data(), sizeof place);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = place & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) {
                entries_.push_back({digest});
                slots_[i] = static_cast<std::uint32_t>(entries_.size());
                return entries_.back();
            }
            Entry& e = entries_[slots_[i] - 1];
            if (e.digest == digest) return e;
        }
    }

    std::vector<std::uint32_t> slots_;  // an entry's index + 1, 0 for a free slot
    std::vector<Entry> entries_;
};

// The warnings of every row, in sheet order.
class RowChecks {
  public:
    RowChecks(const std::unordered_set<std::string>& accepted, std::string published,
              std::size_t rows)
        : prints_(accepted, rows), published_(std::move(published)) {}

    void check(int row, PostKind kind, const PostCells& cells, std::string& joined) {
        if (is_empty_text(cells, joined)) warnings.push_back({row, "empty text"});
        if (kind == PostKind::picture && !is_web_address(cells.picture)) {
            warnings.push_back({row, "picture address is not an http(s) address"});
        }
        const auto seen =
            prints_.add(journal::fingerprint(cells.text1, cells.text2, cells.picture), row);
        if (seen.first_row > 0) warnings.push_back({row, {}, seen.first_row});
        if (seen.accepted) warnings.push_back({row, published_});
        const std::string_view texts[] = {cells.text1, cells.text2, cells.picture};
        static const char* const names[] = {"characters that cannot be sent in 微博内容1",
                                            "characters that cannot be sent in 微博内容2",
                                            "characters that cannot be sent in 图片地址"};
        for (int c = 0; c < 3; ++c) {
            if (unsendable_(texts[c])) warnings.push_back({row, names[c]});
        }
    }

    std::vector<Warning> warnings;

  private:
    Prints prints_;
    const std::string published_;
    Unsendable unsendable_;
};

void write_message(Output& out, const Warning& w) {
    if (w.same_as > 0) {
        out << "same as row " << w.same_as;
    } else {
        out << w.message;
    }
}

void write_table_head(Output& out) {
    out << "  row  kind     bytes  lines  planned\n";
}

void write_table_row(Output& out, const RowFacts& f, RowTimes& times) {
    out.padded(static_cast<std::uint64_t>(f.row), 5);
    out << "  ";
    out.padded(post_kind_name(f.kind), 7, true);
    out << ' ';
    out.padded(f.bytes, 6);
    out << "  ";
    if (f.kind == PostKind::long_post) {
        out.padded(f.lines, 5);
    } else {
        out << "    -";
    }
    out << "  " << times(f.planned_ms) << '\n';
}

void write_table_end(Output& out, const std::vector<Warning>& warnings, std::size_t rows) {
    for (const auto& w : warnings) {
        out << "warning: ";
        if (w.row > 0) out << "row " << w.row << ": ";
        write_message(out, w);
        out << '\n';
        out.row_done();
    }
    out << static_cast<std::uint64_t>(rows) << " rows, "
        << static_cast<std::uint64_t>(warnings.size()) << " warnings\n";
}

void write_json_head(Output& out, const Workbook& book, int minutes) {
    out << "{\n  \"workbook\": ";
    out.json(book.path.string());
    out << ",\n  \"interval_minutes\": " << minutes << ",\n  \"rows\": [\n";
}

void write_json_row(Output& out, const RowFacts& f, bool first, RowTimes& times) {
    if (!first) out << ",\n";
    out << "    {\"row\": " << f.row << ", \"kind\": \"" << post_kind_name(f.kind)
        << "\", \"bytes\": " << static_cast<std::uint64_t>(f.bytes)
        << ", \"lines\": " << static_cast<std::uint64_t>(f.lines) << ", \"planned\": ";
    out.json(times(f.planned_ms));
    out << '}';
}

void write_json_end(Output& out, const std::vector<Warning>& warnings) {
    out << "\n  ],\n  \"warnings\": [";
    std::string message;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const Warning& w = warnings[i];
        out << (i ? "," : "") << "\n    {\"row\": " << w.row << ", \"message\": ";
        if (w.same_as > 0) {
            message = "same as row " + std::to_string(w.same_as);
            out.json(message);
        } else {
            out.json(w.message);
        }
        out << '}';
        out.row_done();
    }
    out << (warnings.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace

int check_command(const CheckOptions& options, const Environment& env) {
    const SettingsValues settings = read_settings(env);
    std::string error;
    const auto book = load_workbook(options.workbook, env, settings, error);
    if (!book) {
        print(env.err, "pushdesk: " + error + "\n");
        return EX_NOINPUT;
    }
    const int minutes = options.interval.value_or(interval_minutes(settings.time));
    const int rows = book->rows();
    const JournalPrints prints = journal_prints(env, settings);
    const std::string unknown_warning = "outcome unknown for " + utf8(settings.name) +
                                        " (sent before with no answer; see the timeline)";
    RowChecks checks(
        prints.accepted,
        "already published for " + utf8(settings.name) + " (the journal shows it accepted)",
        static_cast<std::size_t>(rows));
    const std::int64_t start = env.now_ms ? env.now_ms() : journal::now_ms();

    Output out(env.out);
    if (options.json) {
        write_json_head(out, *book, minutes);
    } else {
        write_table_head(out);
    }
    std::string joined;  // two text cells side by side, one buffer for every row
    RowTimes times(options.json);
    for (int i = 0; i < rows; ++i) {
        const PostCells cells = post_cells(*book->list, i);
        RowFacts facts{i + 2,  // the heading is sheet row 1
                       row_kind(cells), cells.text1.size() + cells.text2.size(), 0,
                       start + static_cast<std::int64_t>(i) * minutes * 60000LL};
        if (facts.kind == PostKind::long_post) facts.lines = long_post_lines(cells, joined);
        checks.check(facts.row, facts.kind, cells, joined);
        if (!prints.unknown.empty() &&
            prints.unknown.count(journal::fingerprint(cells.text1, cells.text2, cells.picture))) {
            checks.warnings.push_back({facts.row, unknown_warning});
        }
        if (options.json) {
            write_json_row(out, facts, i == 0, times);
        } else {
            write_table_row(out, facts, times);
        }
        out.row_done();
    }
    auto& warnings = checks.warnings;
    if (rows == 0) warnings.push_back({0, "no posts in the workbook"});
    if (options.json) {
        write_json_end(out, warnings);
    } else {
        write_table_end(out, warnings, static_cast<std::size_t>(rows));
    }
    out.flush();
    return warnings.empty() ? 0 : 1;
}

}  // namespace pushdesk::cli
