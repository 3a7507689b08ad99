// Conversions between the program's text, UTF-16 and UTF-8 (the only converter of the
// program; Qt's GBK codec differs).
//
// The text is code page 936 as the Windows conversion functions read and write it, with one
// extension: a character that code page 936 does not map exactly is held as its GB18030
// four-byte sequence (81-FE 30-39 81-FE 30-39), which valid code page 936 never contains.
// Every Unicode scalar value therefore survives; only a lone surrogate becomes "?".
#pragma once

#include <string>
#include <string_view>

namespace pushdesk {

// Text to UTF-16. A complete four-byte sequence is one character (one "?" when GB18030
// assigns it none). Otherwise a lead byte 0x81-0xFE with any trail byte other than NUL is
// one pair (an unmapped pair gives "?" and consumes the trail byte); a lead byte at the end
// or before a NUL gives "?" and the NUL is kept; every other byte is single.
std::u16string cp936_to_utf16(std::string_view bytes);

// UTF-16 to text: exact code page 936 bytes where they exist, else the four-byte sequence;
// a lone surrogate becomes "?".
std::string utf16_to_cp936(std::u16string_view units);

// As utf16_to_cp936, but a character followed by one that composes with it becomes the
// precomposed character when code page 936 maps that exactly (one level only).
std::string utf16_to_cp936_composed(std::u16string_view units);

// The same two conversions straight from UTF-8 (no UTF-16 copy in between); malformed
// UTF-8 reads as U+FFFD exactly as utf8_to_utf16 reads it.
std::string utf8_to_cp936(std::string_view utf8);
std::string utf8_to_cp936_composed(std::string_view utf8);

// utf16_to_cp936 and utf8_to_cp936 appending to `out`, for readers that gather many
// texts in one store.
void append_utf16_as_cp936(std::string& out, std::u16string_view units);
void append_utf8_as_cp936(std::string& out, std::string_view utf8);

// Text straight to UTF-8, the same characters as utf16_to_utf8(cp936_to_utf16(bytes)).
std::string cp936_to_utf8(std::string_view bytes);

// UTF-8 <-> UTF-16; malformed UTF-8 becomes U+FFFD and never stops the conversion.
std::u16string utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace pushdesk
