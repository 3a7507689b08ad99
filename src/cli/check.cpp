// `pushdesk check`: what each row of the workbook becomes, and what needs fixing first.
#include <string_view>
#include <unordered_map>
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
bool has_unsendable(std::string_view text) {
    bool plain = true;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F) return true;
        plain = plain && b < 0x80;
    }
    return !plain && utf16_to_cp936(cp936_to_utf16(text)) != text;
}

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

// The warnings of every row, in sheet order.
class RowChecks {
  public:
    RowChecks(std::unordered_set<std::string> accepted, std::string published, std::size_t rows)
        : accepted_(std::move(accepted)), published_(std::move(published)) {
        first_row_of_.reserve(rows);
    }

    void check(int row, PostKind kind, const PostCells& cells, std::string& joined) {
        if (is_empty_text(cells, joined)) warnings.push_back({row, "empty text"});
        if (kind == PostKind::picture && !is_web_address(cells.picture)) {
            warnings.push_back({row, "picture address is not an http(s) address"});
        }
        std::string print = journal::fingerprint(cells.text1, cells.text2, cells.picture);
        const bool was_accepted = accepted_.count(print) != 0;
        auto [it, fresh] = first_row_of_.emplace(std::move(print), row);
        if (!fresh) warnings.push_back({row, {}, it->second});
        if (was_accepted) warnings.push_back({row, published_});
        const std::string_view texts[] = {cells.text1, cells.text2, cells.picture};
        static const char* const names[] = {"characters that cannot be sent in 微博内容1",
                                            "characters that cannot be sent in 微博内容2",
                                            "characters that cannot be sent in 图片地址"};
        for (int c = 0; c < 3; ++c) {
            if (has_unsendable(texts[c])) warnings.push_back({row, names[c]});
        }
    }

    std::vector<Warning> warnings;

  private:
    // Accepted before for this account on this host: one read for the whole sheet.
    const std::unordered_set<std::string> accepted_;
    const std::string published_;
    std::unordered_map<std::string, int> first_row_of_;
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

void write_table_row(Output& out, const RowFacts& f) {
    char when[64];
    local_time(f.planned_ms, "%Y-%m-%d %H:%M", when);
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
    out << "  " << std::string_view(when) << '\n';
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

void write_json_row(Output& out, const RowFacts& f, bool first) {
    char when[64];
    local_time(f.planned_ms, "%Y-%m-%dT%H:%M:%S%z", when);
    if (!first) out << ",\n";
    out << "    {\"row\": " << f.row << ", \"kind\": \"" << post_kind_name(f.kind)
        << "\", \"bytes\": " << static_cast<std::uint64_t>(f.bytes)
        << ", \"lines\": " << static_cast<std::uint64_t>(f.lines) << ", \"planned\": ";
    out.json(when);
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
    std::string error;
    const auto book = load_workbook(options.workbook, env, error);
    if (!book) {
        print(env.err, "pushdesk: " + error + "\n");
        return 2;
    }
    const Settings settings = read_settings(env.program_dir);
    const int minutes = options.interval.value_or(interval_minutes(settings.time));
    const int rows = book->rows();
    RowChecks checks(
        accepted_fingerprints(env, settings),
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
    for (int i = 0; i < rows; ++i) {
        const PostCells cells = post_cells(*book->list, i);
        RowFacts facts{i + 2,  // the heading is sheet row 1
                       row_kind(cells), cells.text1.size() + cells.text2.size(), 0,
                       start + static_cast<std::int64_t>(i) * minutes * 60000LL};
        if (facts.kind == PostKind::long_post) facts.lines = long_post_lines(cells, joined);
        checks.check(facts.row, facts.kind, cells, joined);
        if (options.json) {
            write_json_row(out, facts, i == 0);
        } else {
            write_table_row(out, facts);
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
