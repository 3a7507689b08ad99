// The lookup tables of the code page conversions. They are built from ICU's tables
// (Windows 936 for the two-byte code page, GB18030 for the four-byte sequences) when the
// program is built, so a process starts with them instead of spending its first
// conversion on some hundred thousand ICU calls. ICU's own callbacks differ from the
// platform on invalid, unmapped and default-ignorable input, so no converter runs later.
#pragma once

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>

namespace pushdesk::codepage {

// GB18030 numbers its four-byte sequences linearly: the BMP part from 81 30 81 30, the
// supplementary planes from 90 30 81 30 (U+10000) to E3 32 9A 35 (U+10FFFF).
inline constexpr std::uint32_t kFourByteBmpCount = 39420;
inline constexpr std::uint32_t kSupplementaryStart = 189000;
inline constexpr std::uint32_t kSupplementaryEnd = kSupplementaryStart + 0x100000;

// The four bytes of the sequence with this linear index.
inline void four_bytes_of(std::uint32_t index, char* out) {
    out[3] = static_cast<char>(0x30 + index % 10);
    index /= 10;
    out[2] = static_cast<char>(0x81 + index % 126);
    index /= 126;
    out[1] = static_cast<char>(0x30 + index % 10);
    out[0] = static_cast<char>(0x81 + index / 10);
}

// unit_info: the byte count (0 for a surrogate unit) in the low bits, and this flag when
// the character may compose with the one before it.
inline constexpr std::uint8_t kCombinesBack = 0x10;
inline constexpr std::uint8_t kLengthMask = 0x07;

struct Tables {
    // Decoding: index (lead << 8 | trail); 0 marks an unmapped pair.
    std::array<char16_t, 0x10000> pairs;
    std::array<char16_t, 0x100> singles;
    // Decoding of the BMP four-byte sequences by linear index; 0 marks an unassigned one.
    std::array<char16_t, kFourByteBmpCount> fours;
    // Encoding per BMP unit: its bytes, the first in the low byte.
    std::array<std::uint32_t, 0x10000> unit_bytes;
    std::array<std::uint8_t, 0x10000> unit_info;
};

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// An ICU converter by name; throws when ICU lacks it.
ConverterPtr open_converter(const char* name);

// The tables compiled into the program.
const Tables& built_in_tables();

// The same tables built now from ICU, as the build makes them. Throws when ICU lacks a
// converter or a character has no form.
void build_tables_from_icu(Tables& t);

}  // namespace pushdesk::codepage
