// Bridges between the program's code page 936 texts and the UTF-8 of the web.
#pragma once

#include <string>
#include <string_view>

namespace pushdesk {

// Code page 936 text (up to its first NUL) to UTF-8; four-byte sequences give their
// characters.
std::string ansi_to_utf8(std::string_view text);

// UTF-8 bytes (NULs kept) to code page 936 bytes, with the composite check; characters
// outside the code page become four-byte sequences.
std::string utf8_to_ansi(std::string_view bytes);

// Percent-encoded UTF-8: only "-", ".", digits and ASCII letters stay; "%XX" upper-case.
std::string url_encode_utf8(std::string_view text);

}  // namespace pushdesk
