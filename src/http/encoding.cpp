/*
 * Converts text between code page 936 and UTF-8, and percent-encodes text as UTF-8 for addresses.
 */
#include "http/encoding.h"

#include "text/codepage.h"

namespace pushdesk {

std::string ansi_to_utf8(std::string_view text) {
    // Anything after the first NUL is ignored.
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return cp936_to_utf8(text);
}

// Straight from UTF-8: no UTF-16 copy of a large answer body is made on the way.
std::string utf8_to_ansi(std::string_view bytes) {
    return utf8_to_cp936_composed(bytes);
}

std::string url_encode_utf8(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The input is taken as code page 936 and converted first, so callers pass program text, not
    // UTF-8.
    const std::string utf8 = ansi_to_utf8(text);
    std::string out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        // Everything else is encoded byte by byte: a space gives "%20", and byte 0xE4 gives "%E4".
        const bool kept = b == '-' || b == '.' || (b >= '0' && b <= '9') ||
                          (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (kept) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

}  // namespace pushdesk
