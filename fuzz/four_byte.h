// Arbitrary bytes seldom form a four-byte sequence (81-FE 30-39 81-FE 30-39), so the text
// targets widen their input: 0x1F followed by a byte becomes a four-byte sequence chosen by
// that byte, in place; every other byte stays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzzing {

inline std::string with_four_byte_sequences(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() * 2);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1F' && i + 1 < raw.size()) {
            const auto x = static_cast<unsigned char>(raw[++i]);
            out += static_cast<char>(0x81 + x % 126);
            out += static_cast<char>(0x30 + x % 10);
            out += static_cast<char>(0x81 + (x * 7) % 126);
            out += static_cast<char>(0x30 + (x / 10) % 10);
        } else {
            out += raw[i];
        }
    }
    return out;
}

// The model of a character's length the targets check the library against: a lead byte
// 0x81-0xFE takes the byte after it, or three in a four-byte sequence; every other byte
// (0x7F, 0x80 and 0xFF too) stands alone.
inline bool four_byte_model(std::string_view t, std::size_t i) {
    if (i + 3 >= t.size()) return false;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    return b(0) >= 0x81 && b(0) <= 0xFE && b(1) >= '0' && b(1) <= '9' && b(2) >= 0x81 &&
           b(2) <= 0xFE && b(3) >= '0' && b(3) <= '9';
}

inline std::size_t length_model(std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x81 || c > 0xFE || i + 1 >= t.size()) return 1;
    return four_byte_model(t, i) ? 4 : 2;
}

}  // namespace fuzzing
