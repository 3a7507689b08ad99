// Picking values out of server answers and header lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pushdesk {

// The text strictly between the first `left` at or after `start` and the first `right`
// after it; "" when either is missing. "#引号" in a marker stands for a double quote.
// Letter case of ASCII letters is ignored unless `case_sensitive`.
std::string text_between(std::string_view text, std::string_view left, std::string_view right,
                         std::optional<long long> start = std::nullopt,
                         bool case_sensitive = false);

// What follows the first ":" of a header line, trimmed; "" without a colon.
std::string header_value(std::string_view line);

}  // namespace pushdesk
