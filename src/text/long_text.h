// Preparation of a long post's text before the service renders it into a picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/event_pump.h"

namespace pushdesk {

// Indents each paragraph and breaks the text into lines of at most `line_width` bytes
// joined by CR LF, keeping ASCII words and double-byte characters whole and opening and
// closing marks on the right side of a break. Without a width the text comes back as is.
std::string layout_long_text(std::string_view text, std::optional<int> line_width = std::nullopt,
                             bool plain_cut = false, bool convert_symbols = false,
                             int indent = 0);

// `length` random characters: kind 0 (absent) digits, 1 odd digits, 2 even digits, any
// other kind none. One pass of `pump` after every character drawn.
std::string random_text(int length, std::optional<int> kind, EventPump& pump);

}  // namespace pushdesk
