#include "http/text_extract.h"

#include "text/text_rules.h"

namespace pushdesk {

namespace {

// "#引号" in a marker stands for a double quote, so markers can be written inside quoted
// literals. Scanned character by character, so only whole characters form the placeholder.
std::string expand_quote_placeholder(std::string_view marker) {
    static const std::string placeholder = cp936("#引号");
    std::string out;
    out.reserve(marker.size());
    std::size_t pos = 0;
    while (pos < marker.size()) {
        if (marker.compare(pos, placeholder.size(), placeholder) == 0) {
            out.push_back('"');
            pos += placeholder.size();
        } else {
            const std::size_t len = char_length_at(marker, pos);
            out.append(marker.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

}  // namespace

std::string text_between(std::string_view text, std::string_view left, std::string_view right,
                         std::optional<long long> start, bool case_sensitive) {
    const std::string l = expand_quote_placeholder(left);
    const std::string r = expand_quote_placeholder(right);
    const std::size_t from = (start && *start > 1) ? static_cast<std::size_t>(*start) : 0;
    const std::size_t p = find_text(text, l, from, case_sensitive);
    if (p == 0) return {};
    const std::size_t q = p + l.size();
    const std::size_t rpos = find_text(text, r, q, case_sensitive);
    if (rpos == 0 || rpos < q) return {};
    return std::string(text.substr(q - 1, rpos - q));
}

std::string header_value(std::string_view line) {
    const std::size_t colon = find_text(line, ":");
    if (colon == 0) return {};
    return trim_spaces(line.substr(colon));
}

}  // namespace pushdesk
