// `check`'s rules: what each row becomes and what needs fixing first.
#include "cli/check.h"

#include <array>
#include <cstring>
#include <utility>

#include "cli/common.h"
#include "text/codepage.h"
#include "text/long_text.h"
#include "text/text_rules.h"

namespace pushdesk::cli {

namespace {

// The three cells a post is made of, as views into the list.
struct Cells {
    std::string_view text1, text2, picture;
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
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t size = text.size();
        std::size_t i = 0;
        while (true) {
            i = past_plain(bytes, i, size);
            // A run of pairs already known to come back, taken without the checks below:
            // only a lead byte's pair that passed them is ever marked so.
            while (i + 1 < size &&
                   pairs_[static_cast<std::size_t>(bytes[i] << 8 | bytes[i + 1])] > 0) {
                i += 2;
            }
            if (i == size) return false;
            if (kinds[bytes[i]] == plain) continue;
            if (kinds[bytes[i]] == control) return true;
            // The conversion takes one character at a time and none looks at its
            // neighbours, so a text of ASCII and whole double-byte pairs comes back
            // unchanged when each of its pairs does; a pair's answer is kept for the next
            // text. Anything else (a four-byte sequence, a lone lead byte, a pair that does
            // not come back) makes the whole trip.
            if (kinds[bytes[i]] != lead || i + 1 == size) return whole_trip(text, i);
            const unsigned char trail = bytes[i + 1];
            if (kinds[trail] == control) return true;
            if (trail >= 0x30 && trail <= 0x39 && four_byte_at(text, i)) {
                return whole_trip(text, i);
            }
            std::int8_t& known = pairs_[static_cast<std::size_t>(bytes[i] << 8 | trail)];
            if (known == 0) known = round_trips(text.substr(i, 2)) ? 1 : -1;
            if (known < 0) return whole_trip(text, i + 2);
            i += 2;
        }
    }

  private:
    enum Kind : std::uint8_t { plain, control, lead, other };
    // Control characters are 0x00–0x1F but tab and the line breaks, and 0x7F; lead bytes
    // 0x81–0xFE; 0x80 and 0xFF are characters of their own that need the whole trip.
    static constexpr std::array<Kind, 256> kinds = [] {
        std::array<Kind, 256> table{};
        for (int b = 0; b < 256; ++b) {
            if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) {
                table[static_cast<std::size_t>(b)] = control;
            } else if (b >= 0x81 && b <= 0xFE) {
                table[static_cast<std::size_t>(b)] = lead;
            } else if (b >= 0x80) {
                table[static_cast<std::size_t>(b)] = other;
            }
        }
        return table;
    }();

    // The end of the run of plain bytes at `i`. A run that has begun is taken eight bytes
    // at a time while none of them is 0x80 or above, below 0x20 or 0x7F; a tab or a line
    // break ends a stride and is passed a byte at a time.
    static std::size_t past_plain(const unsigned char* bytes, std::size_t i, std::size_t size) {
        if (i == size || kinds[bytes[i]] != plain) return i;
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, sizeof word);
            const std::uint64_t below_space = (word - 0x20 * ones) & ~word;
            const std::uint64_t del = word ^ (0x7F * ones);
            const std::uint64_t is_del = (del - ones) & ~del;
            if ((word | below_space | is_del) & highs) break;
            i += 8;
        }
        while (i < size && kinds[bytes[i]] == plain) ++i;
        return i;
    }

    // Before `from` there is no control character; from there on anything may come.
    static bool whole_trip(std::string_view text, std::size_t from) {
        for (std::size_t k = from; k < text.size(); ++k) {
            if (kinds[static_cast<unsigned char>(text[k])] == control) return true;
        }
        return !round_trips(text);
    }
    static bool round_trips(std::string_view text) {
        return utf16_to_cp936(cp936_to_utf16(text)) == text;
    }

    std::vector<std::int8_t> pairs_ = std::vector<std::int8_t>(65536);  // 1 back, -1 not
};

// Only a text of 0x20 and 0xA1 bytes can be blank, so most rows are told apart without
// joining their cells (joined, a lead byte at the end of the first pairs with the second).
bool is_empty_text(const Cells& cells, std::string& joined) {
    const auto space_bytes_only = [](std::string_view text) {
        return text.find_first_not_of("\x20\xA1") == std::string_view::npos;
    };
    if (!space_bytes_only(cells.text1) || !space_bytes_only(cells.text2)) return false;
    joined.assign(cells.text1).append(cells.text2);
    return is_all_spaces(joined);
}

std::size_t long_post_lines(const Cells& cells, std::string& joined) {
    std::string_view text = cells.text1;
    if (!cells.text2.empty()) {
        joined.assign(cells.text1).append(cells.text2);
        text = joined;
    }
    return line_count(layout_long_text(text, 40, false, false, 4));
}

}  // namespace

CheckResult check_posts(const PostList& list, JournalAnswer answer, std::int64_t start_ms,
                        const plan::Settings& timing, const plan::Zone& zone) {
    const int rows = list.rows();
    const RunPlan run_plan = plan_rows(list, nullptr, timing, start_ms, zone);
    CheckResult result;
    // Room only: a page is touched when a row or a warning is written to it.
    result.rows.reserve(static_cast<std::size_t>(rows));
    result.warnings.reserve(static_cast<std::size_t>(rows));
    auto& prints = answer.prints_;
    Unsendable unsendable;
    std::string joined;  // two text cells side by side, one buffer for every row
    auto& warnings = result.warnings;
    for (int i = 0; i < rows; ++i) {
        const Cells cells{list.cell_view(i, 0), list.cell_view(i, 1), list.cell_view(i, 2)};
        const int row = i + 2;
        // A cell holds at most 32 MiB (the import's limit), so the counts fit 32 bits.
        const plan::Planned* planned = run_plan.planned(i);
        CheckedRow facts{planned != nullptr ? plan::unix_ms(planned->at) : 0,
                         0,
                         0,
                         row,
                         static_cast<std::uint32_t>(cells.text1.size() + cells.text2.size()),
                         0,
                         post_kind(cells.text1, cells.text2, cells.picture),
                         false,
                         planned == nullptr ? When::unreadable
                         : planned->missed  ? When::missed
                                            : When::planned};
        if (planned != nullptr) {
            facts.early_s = static_cast<std::int32_t>((planned->at - planned->earliest).count());
            facts.late_s = static_cast<std::int32_t>((planned->latest - planned->at).count());
        }
        if (facts.kind == PostKind::long_post) {
            facts.lines = static_cast<std::uint32_t>(long_post_lines(cells, joined));
        }

        if (is_empty_text(cells, joined)) warnings.push_back({row, Problem::empty_text});
        if (facts.kind == PostKind::picture && !is_web_address(cells.picture)) {
            warnings.push_back({row, Problem::not_web_address});
        }
        auto& seen = prints[journal::print_of(cells.text1, cells.text2, cells.picture)];
        if (seen.first_row > 0) {
            warnings.push_back({row, Problem::same_as, seen.first_row});
        } else {
            seen.first_row = row;
        }
        if (seen.accepted) {
            facts.published = true;
            ++result.published;
            warnings.push_back({row, Problem::published});
        }
        if (unsendable(cells.text1)) warnings.push_back({row, Problem::unsendable_text1});
        if (unsendable(cells.text2)) warnings.push_back({row, Problem::unsendable_text2});
        if (unsendable(cells.picture)) warnings.push_back({row, Problem::unsendable_picture});
        if (seen.unknown && !seen.accepted) warnings.push_back({row, Problem::unknown});
        if (planned == nullptr) {
            warnings.push_back({row, Problem::unreadable_time});
        } else if (planned->missed) {
            warnings.push_back({row, Problem::missed});
        } else {
            static constexpr std::pair<plan::Warning, Problem> timing_warnings[] = {
                {plan::in_past, Problem::time_in_past},
                {plan::out_of_order, Problem::out_of_order},
                {plan::too_close, Problem::too_close},
                {plan::quiet_held, Problem::quiet_hours},
            };
            for (const auto& [bit, problem] : timing_warnings) {
                if ((planned->warnings & bit) != 0) warnings.push_back({row, problem});
            }
        }
        result.rows.push_back(facts);
    }
    if (rows == 0) warnings.push_back({0, Problem::no_posts});
    return result;
}

void append_message(std::string& out, const CheckWarning& warning, std::string_view account) {
    if (warning.problem == Problem::same_as) {
        out.append("same as row ").append(std::to_string(warning.same_as));
    } else if (warning.problem == Problem::published) {
        out.append("already published for ")
            .append(account)
            .append(" (the journal shows it accepted)");
    } else if (warning.problem == Problem::unknown) {
        out.append("outcome unknown for ")
            .append(account)
            .append(" (sent before with no answer; see the timeline)");
    } else {
        static constexpr std::pair<Problem, std::string_view> fixed[] = {
            {Problem::empty_text, "empty text"},
            {Problem::not_web_address, "picture address is not an http(s) address"},
            {Problem::unsendable_text1, "characters that cannot be sent in 微博内容1"},
            {Problem::unsendable_text2, "characters that cannot be sent in 微博内容2"},
            {Problem::unsendable_picture, "characters that cannot be sent in 图片地址"},
            {Problem::no_posts, "no posts in the workbook"},
            {Problem::unreadable_time,
             "发送时间 is not a time (YYYY-MM-DD HH:MM[:SS] or YYYY/M/D H:MM[:SS]); the row "
             "will be passed over"},
            {Problem::time_in_past, "send time is in the past; the row goes out at once"},
            {Problem::missed,
             "send time is more than the grace past; the row will be marked missed"},
            {Problem::out_of_order,
             "send time is before the previous row's; the row goes right after it"},
            {Problem::too_close,
             "send time is less than a minute after the previous row's; the row waits a "
             "minute"},
            {Problem::quiet_hours, "falls in the quiet hours; held until they end"},
        };
        for (const auto& [problem, text] : fixed) {
            if (problem == warning.problem) out += text;
        }
    }
}

}  // namespace pushdesk::cli
