// Preparation of a long post's text before the service renders it into a picture.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/event_pump.h"

namespace pushdesk {

// Indents each paragraph and breaks the text into lines of at most `line_width` bytes
// joined by CR LF, keeping ASCII words, characters and grapheme clusters (an emoji with its
// joiners or skin tone, a flag, a letter with combining marks) whole and opening and
// closing marks on the right side of a break; only a cluster wider than a whole line is cut,
// between its characters. Without a width the text comes back as is.
// `convert_symbols` first turns "...", "->", "<-", "--" into their marks and ASCII into
// full-width forms; `plain_cut` turns off the word and punctuation rules.
std::string layout_long_text(std::string_view text, std::optional<int> line_width = std::nullopt,
                             bool plain_cut = false, bool convert_symbols = false, int indent = 0);

// The two halves of layout_long_text, exposed so the fuzz target can check the breaking
// exactly. The text the breaking works on: symbols converted, then every paragraph indented.
std::string prepare_long_text(std::string_view text, bool convert_symbols, int indent);

// Byte lengths of the successive lines cut from a prepared text. Every line but the last
// is followed in the layout by CR LF unless it already ends with CR LF; the last length
// is the remainder that fits the width, possibly 0.
std::vector<std::size_t> long_text_line_lengths(std::string_view prepared, int line_width,
                                                bool plain_cut);

// `length` random characters: kind 0 (absent) digits, 1 odd digits, 2 even digits, any
// other kind none. One pass of `pump` after every character drawn.
std::string random_text(int length, std::optional<int> kind, EventPump& pump);

}  // namespace pushdesk
