// `pushdesk check`: what each row of the workbook becomes, and what needs fixing first.
#include <charconv>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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

void append_message(std::string& out, const Warning& w) {
    if (w.same_as > 0) {
        out += "same as row ";
        out += std::to_string(w.same_as);
    } else {
        out += w.message;
    }
}

// printf's "%*d" / "%-*s" without a format to parse for every row.
void append_padded(std::string& out, std::string_view text, std::size_t width, bool left) {
    const std::size_t pad = text.size() < width ? width - text.size() : 0;
    if (!left) out.append(pad, ' ');
    out += text;
    if (left) out.append(pad, ' ');
}
void append_padded(std::string& out, std::size_t number, std::size_t width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    append_padded(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width,
                  false);
}

std::size_t line_count(const std::string& laid_out) {
    if (laid_out.empty()) return 0;
    std::size_t lines = 1;
    for (std::size_t pos = laid_out.find("\r\n"); pos != std::string::npos;
         pos = laid_out.find("\r\n", pos + 2)) {
        ++lines;
    }
    return lines;
}

bool is_web_address(const std::string& address) {
    const std::string lower = lower_ascii(trim_spaces(address));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// A text the wire cannot carry as it stands: bytes that are no code page 936 character
// (they would go out as "?"), or control characters other than tab and line breaks.
bool has_unsendable(const std::string& text) {
    bool plain = true;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F) return true;
        plain = plain && b < 0x80;
    }
    return !plain && utf16_to_cp936(cp936_to_utf16(text)) != text;
}

}  // namespace

int check_command(const CheckOptions& options, const Environment& env) {
#ifdef __GLIBC__
    // The import frees its list while the rows, the prints and the output are still being
    // built: kept at the heap's top instead of handed back, that memory is not faulted in
    // a second time (a third of the page faults of a 65,000-row check).
    mallopt(M_TOP_PAD, 64 << 20);
#endif
    std::string error;
    const auto book = load_workbook(options.workbook, env, error);
    if (!book) {
        print(env.err, "pushdesk: " + error + "\n");
        return 2;
    }
    const Settings settings = read_settings(env.program_dir);
    const int minutes = options.interval.value_or(interval_minutes(settings.time));

    // Accepted before for this account on this host: one read for the whole sheet.
    const std::unordered_set<std::string> accepted = accepted_fingerprints(env, settings);
    const std::string published =
        "already published for " + utf8(settings.name) + " (the journal shows it accepted)";

    const std::int64_t start = env.now_ms ? env.now_ms() : journal::now_ms();
    const std::size_t row_count = book->rows.size();
    std::vector<Warning> warnings;
    std::unordered_map<std::string, int> first_row_of;
    first_row_of.reserve(row_count);
    // All of it goes out in one write; a row takes about 45 bytes of table, 140 of JSON.
    std::string out;
    if (options.json) {
        out = "{\n  \"workbook\": " + json_string(book->path.string()) +
              ",\n  \"interval_minutes\": " + std::to_string(minutes) + ",\n  \"rows\": [\n";
        out.reserve(out.size() + row_count * 140);
    } else {
        out = "  row  kind     bytes  lines  planned\n";
        out.reserve(out.size() + row_count * 45);
    }
    std::string joined;  // the two text cells, one buffer for every row
    char when[64];
    for (std::size_t i = 0; i < row_count; ++i) {
        const auto& cells = book->rows[i];
        const int row = static_cast<int>(i) + 2;  // the heading is sheet row 1
        const PostKind kind = row_kind(cells);
        const std::size_t bytes = cells[0].size() + cells[1].size();
        joined.assign(cells[0]).append(cells[1]);
        std::size_t lines = 0;
        if (kind == PostKind::long_post) {
            lines = line_count(layout_long_text(joined, 40, false, false, 4));
        }
        const std::int64_t planned = start + static_cast<std::int64_t>(i) * minutes * 60000LL;

        if (is_all_spaces(joined)) warnings.push_back({row, "empty text"});
        if (kind == PostKind::picture && !is_web_address(cells[2])) {
            warnings.push_back({row, "picture address is not an http(s) address"});
        }
        std::string print = journal::fingerprint(cells[0], cells[1], cells[2]);
        const bool was_accepted = accepted.count(print) != 0;
        auto [it, fresh] = first_row_of.emplace(std::move(print), row);
        if (!fresh) warnings.push_back({row, {}, it->second});
        if (was_accepted) warnings.push_back({row, published});
        for (int c = 0; c < 3; ++c) {
            if (has_unsendable(cells[static_cast<std::size_t>(c)])) {
                static const char* const names[] = {"characters that cannot be sent in 微博内容1",
                                                    "characters that cannot be sent in 微博内容2",
                                                    "characters that cannot be sent in 图片地址"};
                warnings.push_back({row, names[c]});
            }
        }

        if (options.json) {
            local_time(planned, "%Y-%m-%dT%H:%M:%S%z", when);
            if (i > 0) out += ",\n";
            out += "    {\"row\": ";
            out += std::to_string(row);
            out += ", \"kind\": \"";
            out += post_kind_name(kind);
            out += "\", \"bytes\": ";
            out += std::to_string(bytes);
            out += ", \"lines\": ";
            out += std::to_string(lines);
            out += ", \"planned\": ";
            out += json_string(when);
            out += '}';
        } else {
            local_time(planned, "%Y-%m-%d %H:%M", when);
            append_padded(out, static_cast<std::size_t>(row), 5);
            out += "  ";
            append_padded(out, post_kind_name(kind), 7, true);
            out += ' ';
            append_padded(out, bytes, 6);
            out += "  ";
            if (kind == PostKind::long_post) {
                append_padded(out, lines, 5);
            } else {
                out += "    -";
            }
            out += "  ";
            out += when;
            out += '\n';
        }
    }
    if (row_count == 0) warnings.push_back({0, "no posts in the workbook"});

    if (options.json) {
        out += "\n  ],\n  \"warnings\": [";
        std::string message;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            message.clear();
            append_message(message, warnings[i]);
            out += i ? "," : "";
            out += "\n    {\"row\": ";
            out += std::to_string(warnings[i].row);
            out += ", \"message\": ";
            out += json_string(message);
            out += '}';
        }
        out += warnings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    } else {
        out.reserve(out.size() + warnings.size() * 80 + 40);
        for (const auto& w : warnings) {
            if (w.row > 0) {
                out += "warning: row ";
                out += std::to_string(w.row);
                out += ": ";
            } else {
                out += "warning: ";
            }
            append_message(out, w);
            out += '\n';
        }
        out +=
            std::to_string(row_count) + " rows, " + std::to_string(warnings.size()) + " warnings\n";
    }
    print(env.out, out);
    return warnings.empty() ? 0 : 1;
}

}  // namespace pushdesk::cli
