// `pushdesk check`: what each row of the workbook becomes, and what needs fixing first.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cli/common.h"
#include "journal/journal.h"
#include "text/codepage.h"
#include "text/long_text.h"
#include "text/text_rules.h"

namespace pushdesk::cli {

namespace {

struct Warning {
    int row;
    std::string message;
};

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
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F) return true;
    }
    bool plain = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !plain && utf16_to_cp936(cp936_to_utf16(text)) != text;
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

    // Accepted before for this account on this host: one read for the whole sheet.
    const std::unordered_set<std::string> accepted = accepted_fingerprints(env, settings);

    const std::int64_t start = env.now_ms ? env.now_ms() : journal::now_ms();
    std::vector<Warning> warnings;
    std::unordered_map<std::string, int> first_row_of;
    std::string table;
    std::string json_rows;
    if (!options.json) table = "  row  kind     bytes  lines  planned\n";
    for (std::size_t i = 0; i < book->rows.size(); ++i) {
        const auto& cells = book->rows[i];
        const int row = static_cast<int>(i) + 2;  // the heading is sheet row 1
        const PostKind kind = row_kind(cells);
        const std::size_t bytes = cells[0].size() + cells[1].size();
        std::size_t lines = 0;
        if (kind == PostKind::long_post) {
            lines = line_count(layout_long_text(cells[0] + cells[1], 40, false, false, 4));
        }
        const std::int64_t planned = start + static_cast<std::int64_t>(i) * minutes * 60000LL;

        if (remove_all_spaces(cells[0] + cells[1]).empty()) {
            warnings.push_back({row, "empty text"});
        }
        if (kind == PostKind::picture && !is_web_address(cells[2])) {
            warnings.push_back({row, "picture address is not an http(s) address"});
        }
        const std::string print = journal::fingerprint(cells[0], cells[1], cells[2]);
        auto [it, fresh] = first_row_of.emplace(print, row);
        if (!fresh) warnings.push_back({row, "same as row " + std::to_string(it->second)});
        if (accepted.count(print) != 0) {
            warnings.push_back({row, "already published for " + utf8(settings.name) +
                                         " (the journal shows it accepted)"});
        }
        for (int c = 0; c < 3; ++c) {
            if (has_unsendable(cells[static_cast<std::size_t>(c)])) {
                static const char* const names[] = {"微博内容1", "微博内容2", "图片地址"};
                warnings.push_back(
                    {row, std::string("characters that cannot be sent in ") + names[c]});
            }
        }

        const std::string when = local_time(planned);
        if (options.json) {
            if (!json_rows.empty()) json_rows += ",\n";
            json_rows += "    {\"row\": " + std::to_string(row) + ", \"kind\": \"" +
                         post_kind_name(kind) + "\", \"bytes\": " + std::to_string(bytes) +
                         ", \"lines\": " + std::to_string(lines) + ", \"planned\": " +
                         json_string(local_time(planned, "%Y-%m-%dT%H:%M:%S%z")) + "}";
        } else {
            char line[160];
            std::snprintf(line, sizeof line, "%5d  %-7s %6zu  %5s  %s\n", row, post_kind_name(kind),
                          bytes, kind == PostKind::long_post ? std::to_string(lines).c_str() : "-",
                          when.c_str());
            table += line;
        }
    }
    if (book->rows.empty()) warnings.push_back({0, "no posts in the workbook"});

    if (options.json) {
        std::string out = "{\n  \"workbook\": " + json_string(book->path.string()) +
                          ",\n  \"interval_minutes\": " + std::to_string(minutes) +
                          ",\n  \"rows\": [\n" + json_rows + "\n  ],\n  \"warnings\": [";
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            out += std::string(i ? "," : "") +
                   "\n    {\"row\": " + std::to_string(warnings[i].row) +
                   ", \"message\": " + json_string(warnings[i].message) + "}";
        }
        out += std::string(warnings.empty() ? "" : "\n  ") + "]\n}\n";
        print(env.out, out);
    } else {
        for (const auto& w : warnings) {
            table += (w.row > 0 ? "warning: row " + std::to_string(w.row) + ": " : "warning: ") +
                     w.message + "\n";
        }
        table += std::to_string(book->rows.size()) + " rows, " + std::to_string(warnings.size()) +
                 " warnings\n";
        print(env.out, table);
    }
    return warnings.empty() ? 0 : 1;
}

}  // namespace pushdesk::cli
