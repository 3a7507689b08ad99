// Conversions between code page 936, UTF-16 and UTF-8 that behave as the Windows
// conversion functions do (the only converter of the program; Qt's GBK codec differs).
#pragma once

#include <string>
#include <string_view>

namespace pushdesk {

// Code page 936 bytes to UTF-16. A lead byte 0x81-0xFE with any trail byte other than
// NUL is one pair (an unmapped pair gives "?" and consumes the trail byte); a lead byte
// at the end or before a NUL gives "?" and the NUL is kept; every other byte is single.
std::u16string cp936_to_utf16(std::string_view bytes);

// UTF-16 to code page 936 with Windows' best-fit mappings; every unmappable unit (each
// half of a surrogate pair included) becomes one "?".
std::string utf16_to_cp936(std::u16string_view units);

// As utf16_to_cp936, but a character followed by one that composes with it becomes the
// precomposed character when code page 936 has it (one level only).
std::string utf16_to_cp936_composed(std::u16string_view units);

// UTF-8 <-> UTF-16; malformed UTF-8 becomes U+FFFD and never stops the conversion.
std::u16string utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace pushdesk
