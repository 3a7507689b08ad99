// Long-post layout on arbitrary bytes and options. The first byte picks the width
// (-2..80), the second the switches and the indent; the rest is the text.
#include <unicode/brkiter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "four_byte.h"
#include "text/codepage.h"
#include "text/long_text.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool crlf_at(std::string_view t, std::size_t i) {
    return i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n';
}

// Character starts as the layout reads them: a lead byte takes the next byte with it, and
// so does the CR of a CR LF; a four-byte sequence is one character.
std::size_t char_len(std::string_view t, std::size_t i) {
    return crlf_at(t, i) ? 2 : fuzzing::length_model(t, i);
}

bool multi_byte(std::string_view t, std::size_t i) {
    return !crlf_at(t, i) && char_len(t, i) > 1;
}

// Grapheme cluster boundaries by ICU over the whole text's Unicode form at once, at byte
// offsets (only character starts can be one).
std::vector<bool> cluster_boundaries(std::string_view t) {
    std::u16string units;
    std::vector<std::pair<std::size_t, std::int32_t>> starts;
    for (std::size_t i = 0; i < t.size(); i += fuzzing::length_model(t, i)) {
        starts.emplace_back(i, static_cast<std::int32_t>(units.size()));
        units += pushdesk::cp936_to_utf16(t.substr(i, fuzzing::length_model(t, i)));
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(U_SUCCESS(status));
    const icu::UnicodeString whole(false, units.data(), static_cast<std::int32_t>(units.size()));
    it->setText(whole);
    std::vector<bool> boundary(t.size() + 1, false);
    boundary[t.size()] = true;
    for (const auto& [byte, unit] : starts) boundary[byte] = it->isBoundary(unit) != 0;
    return boundary;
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

// A straightforward preparation to hold the library's against.
std::string reference_prepare(std::string_view text, bool convert, int indent) {
    std::string t(text);
    if (convert) {
        const std::pair<std::string_view, std::string_view> rows[] = {
            {"...", "\xA1\xAD"}, {"->", "\xA1\xFA"}, {"<-", "\xA1\xFB"}, {"--", "\xA1\xAA"}};
        for (const auto& [from, to] : rows) {
            std::string out;
            for (std::size_t i = 0; i < t.size();) {
                if (t.substr(i, from.size()) == from) {
                    out += to;
                    i += from.size();
                } else if (multi_byte(t, i)) {
                    out += t.substr(i, char_len(t, i));
                    i += char_len(t, i);
                } else {
                    out += t[i++];
                }
            }
            t = out;
        }
        std::string out;
        for (std::size_t i = 0; i < t.size();) {
            const auto c = static_cast<unsigned char>(t[i]);
            if (multi_byte(t, i)) {
                const std::size_t len = char_len(t, i);
                out += t.substr(i, len);
                i += len;
                continue;
            }
            if (c == ' ') {
                out += "\xA1\xA1";
            } else if (c >= '!' && c <= '}') {
                out += '\xA3';
                out += static_cast<char>(c + 0x80);
            } else if (c == '~') {
                out += "\xA1\xAB";
            } else {
                out += t[i];
            }
            ++i;
        }
        t = out;
    }
    if (indent < 1) return t;
    const std::string spaces(static_cast<std::size_t>(indent), ' ');
    std::string out = spaces;
    const auto starts = character_starts(t);
    for (std::size_t i = 0; i < t.size(); ++i) {
        out += t[i];
        if (i >= 1 && starts[i - 1] && crlf_at(t, i - 1)) out += spaces;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = static_cast<int>(data[0] % 83) - 2;
    const bool plain_cut = (data[1] & 1) != 0;
    const bool convert = (data[1] & 2) != 0;
    const int indent = static_cast<int>((data[1] >> 2) % 8) - 1;
    // Bit 5 of the switches turns 0x1F markers into four-byte sequences.
    const std::string_view raw(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string store =
        (data[1] & 0x20) != 0 ? fuzzing::with_four_byte_sequences(raw) : std::string(raw);
    const std::string_view text = store;

    check(pushdesk::layout_long_text(text) == text);

    const std::string prepared = pushdesk::prepare_long_text(text, convert, indent);
    check(prepared == reference_prepare(text, convert, indent));

    const auto lengths = pushdesk::long_text_line_lengths(prepared, width, plain_cut);
    check(!lengths.empty());
    const auto starts = character_starts(prepared);
    const auto clusters = cluster_boundaries(prepared);
    std::string expected;
    expected.reserve(prepared.size() * 3);
    std::size_t pos = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const bool last = k + 1 == lengths.size();
        const std::size_t len = lengths[k];
        check(pos + len <= prepared.size());
        // Every line takes at least one character, which is what makes any width terminate.
        check(last || len >= 1);
        // Only a width of 2 or more can hold every character but a four-byte one, which
        // needs 4; a line break ending the line counts, the CR LF the layout adds does not.
        if (width >= 2) {
            check(len <= static_cast<std::size_t>(width) ||
                  (width < 4 && len == 4 && fuzzing::four_byte_model(prepared, pos)));
        }
        // No cut inside a double-byte character or between the CR and LF of a line break.
        check(starts[pos + len]);
        // Nor inside a grapheme cluster, unless the cluster alone is wider than the line.
        if (!clusters[pos + len]) {
            std::size_t begin = pos + len;
            while (!clusters[begin]) --begin;
            std::size_t end = pos + len;
            while (!clusters[end]) ++end;
            check(static_cast<long long>(end - begin) > width);
        }
        const std::string_view line = std::string_view(prepared).substr(pos, len);
        expected += line;
        const bool own_break = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
        if (!last && !own_break) expected += "\r\n";
        pos += len;
    }
    check(pos == prepared.size());
    // The layout is the prepared text with a CR LF after each line that lacks one.
    check(pushdesk::layout_long_text(text, width, plain_cut, convert, indent) == expected);
    return 0;
}
