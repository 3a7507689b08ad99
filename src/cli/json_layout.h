// The command line's JSON: documents built as nlohmann-json values, written in the layout
// scripts have always read. The library writes every scalar, so every text is escaped
// by it, and a byte sequence that is not UTF-8 (a path of the file system, say) comes out
// replaced by U+FFFD, never as invalid JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "cli/common.h"

namespace pushdesk::cli {

using JsonDocument = nlohmann::ordered_json;  // members keep the order they were added in

struct JsonLayout {
    // Containers down to this depth (the document's own is depth 0) put each member on a
    // line of its own, indented by two spaces a level; deeper ones stay on one line, their
    // members parted by ", " and ": ".
    int open_depth = 1;
    // A member whose empty array is written with a blank line inside ("[\n\n  ]"), as
    // check's listing of rows has always shown no rows.
    std::string_view blank_when_empty;
};

// The document and a line end.
void write_json(Output& out, const JsonDocument& document, const JsonLayout& layout);

}  // namespace pushdesk::cli
