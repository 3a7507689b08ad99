// The one road to the network: one HTTP GET or form POST, blocking, browser-like.
//
// Transport: libcurl, HTTP/1.1 only. Requests made without `cookies` share one cookie
// store for the whole process; its persistent cookies (those with an expiry) are kept in
// <data dir>/pushdesk/cookies.txt (mode 0600, replaced atomically), where <data dir> is
// $XDG_DATA_HOME or ~/.local/share; session cookies never reach the disk. The file is
// read at the store's first use.
//
// Time limits: connecting may take up to 60 s; an answer that sends nothing for 30 s is
// abandoned; `total_limit`, when given, bounds the whole call including every redirect
// and follow-up. A call cut short by a limit completes like any failed exchange.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace pushdesk {

extern const char* const default_user_agent;

// Fields in the engine's order. Byte buffers are std::string (they may hold NULs).
// `total_limit` is ours, added last: an optional bound on the whole exchange, used by
// the start-up's version request so a dead host cannot hold the window.
struct WebRequestArgs {
    std::string url;                     // in
    int method = 0;                      // in: 0 GET, 1 POST
    std::string body_text;               // in: POST body when body_bytes is empty
    std::optional<std::string> cookies;  // in/out: present switches the cookie store off
    std::string new_cookies;             // out
    std::string extra_headers;           // in/out: CR LF separated, completed by the engine
    std::string location;                // in/out: not cleared at the start
    bool no_redirect = false;            // in
    std::string body_bytes;              // in/out
    std::optional<std::string> proxy;    // in: HTTP proxy for http addresses
    std::string raw_headers;             // out
    std::optional<std::chrono::milliseconds> total_limit;  // in
};

// Returns the response body (converted to code page 936 when it declares UTF-8); empty
// when the exchange cannot be opened. Never throws for network trouble.
std::string web_request(WebRequestArgs& args);

// Nested follow-ups of 301 answers made by the engine itself; the answer that would need
// one more is returned as it is.
inline constexpr int max_moved_follow_ups = 10;
// Redirects followed by the transport within one exchange.
inline constexpr int max_transport_redirects = 10;

struct WebRequestLimits {
    std::chrono::milliseconds connect{60'000};
    std::chrono::milliseconds stall{30'000};  // checked about once a second
};

// Process-wide limits for every later request; tests shorten them.
void set_web_request_limits(const WebRequestLimits& limits);
WebRequestLimits web_request_limits();

// Where the persistent cookies live. std::nullopt restores the default location; an
// empty path keeps cookies in memory only. Either way the cookies now held in memory are
// dropped, and the next request starts from the file as after a restart.
void set_cookie_store_path(std::optional<std::filesystem::path> path);
std::filesystem::path cookie_store_path();

}  // namespace pushdesk
