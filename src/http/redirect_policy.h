// The one rule set for every redirect of a web_request call, whether the transport
// follows it or the engine's own 301 follow-up does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/limits.h"

namespace pushdesk {

struct Origin {
    std::string scheme, host, port;  // lower-case scheme and host; port always written
    bool operator==(const Origin&) const = default;
};

// Scheme, host and port of an absolute http or https address; none for anything else.
std::optional<Origin> origin_of(std::string_view url);

class RedirectPolicy {
  public:
    explicit RedirectPolicy(int budget = limits::redirects) : left_(budget) {}

    // The address the caller asked for, as connected to; only the first call counts.
    void begin(std::string_view first_address);

    // Whether the move from `from` to `to` may be followed: only to http or https, never
    // from https down to http, and only while the call's budget lasts. A followed move
    // spends one redirect.
    bool follow(std::string_view from, std::string_view to);

    // The caller's Cookie lines and the Referer go only to the scheme, host and port it
    // asked for.
    bool carries_private_lines(std::string_view url) const;

    int left() const { return left_; }

  private:
    std::optional<Origin> first_;
    int left_;
};

}  // namespace pushdesk
