#include "http/encoding.h"

#include "text/codepage.h"

namespace pushdesk {

std::string ansi_to_utf8(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return cp936_to_utf8(text);
}

// Straight from UTF-8: no UTF-16 copy of a large answer body is made on the way.
std::string utf8_to_ansi(std::string_view bytes) {
    return utf8_to_cp936_composed(bytes);
}

std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (keep(b)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

bool is_form_safe_byte(unsigned char b) {
    return b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
           (b >= 'a' && b <= 'z');
}

std::string percent_encode_bytes(std::string_view bytes) {
    return percent_encode(bytes, is_form_safe_byte);
}

std::string url_encode_utf8(std::string_view text) {
    return percent_encode_bytes(ansi_to_utf8(text));
}

}  // namespace pushdesk
