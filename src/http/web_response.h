// What the request engine reads out of an answer, kept free of any network so it can be
// tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pushdesk {

// `contains_text` with exact case, answered by a plain byte search when that already
// finds nothing (the common case on every request).
bool holds_text(std::string_view text, std::string_view needle);

// A header block that does not fit this many bytes with its terminating NUL reads as
// that many spaces, as does a missing one.
inline constexpr std::size_t header_block_limit = 5000;
std::string blank_header_block();

// Gathers the header block of the final answer from the lines libcurl hands over, one at
// a time and with their line ends: a status line starts the block afresh (interim and
// redirect answers do not count); bare LF line ends become CR LF; lines after the blank
// line (trailers) are left out.
class HeaderBlock {
  public:
    void add(std::string_view line);
    // The block, or blank_header_block() when it never ended or did not fit.
    std::string take();

  private:
    std::string block_;
    bool complete_ = false;
    bool too_long_ = false;
};

// The agent named by the caller's header text: the value of its "User-Agent:" line (any
// case); for a last line without CR LF, everything after the text's first colon. Empty
// optional when no line names one.
std::optional<std::string> agent_from_headers(std::string_view extra_headers);

struct HeaderScan {
    std::string new_cookies;              // name=value of each Set-Cookie line, "; "-joined
    std::optional<std::string> location;  // value of the last line holding "Location:"
};

// Lines holding "Location:" (exact case, so "Content-Location:" too) give `location`;
// lines holding "Set-Cookie" (exact case) give the text after "Set-Cookie:" (any case) up
// to the first ";" or the end of the line, trimmed.
HeaderScan scan_header_block(std::string_view raw_headers);

// The block's status reads "301" between "HTTP/1.1 " and " Moved" (ASCII case ignored).
bool is_moved_permanently(std::string_view raw_headers);

// "charset=utf-8" (exact case) starting below byte 500 of the body, or "utf-8" in any
// case anywhere in the header block.
bool declares_utf8(std::string_view body, std::string_view raw_headers);

// The body in code page 936: converted from UTF-8 when it declares UTF-8, else unchanged.
std::string apply_charset_rule(std::string body, std::string_view raw_headers);

// Where a 301 leads: `location` resolved against the absolute `current_url`. A location
// of only a scheme and host keeps the current path and query; one with a path of its own
// is used as it is; a relative one is resolved. No address when it cannot be resolved
// or leaves http and https.
std::optional<std::string> follow_up_address(std::string_view current_url,
                                             std::string_view location);

}  // namespace pushdesk
