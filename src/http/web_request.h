// The one road to the network: one HTTP GET or form POST, blocking, browser-like.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pushdesk {

extern const char* const default_user_agent;

// Fields in the engine's order. Byte buffers are std::string (they may hold NULs).
// `total_limit` is ours, added last: an optional bound on the whole exchange, used by
// the start-up's version request so a dead host cannot hold the window.
struct WebRequestArgs {
    std::string url;                    // in
    int method = 0;                     // in: 0 GET, 1 POST
    std::string body_text;              // in: POST body when body_bytes is empty
    std::optional<std::string> cookies; // in/out: present switches the cookie store off
    std::string new_cookies;            // out
    std::string extra_headers;          // in/out: CR LF separated, completed by the engine
    std::string location;               // in/out: not cleared at the start
    bool no_redirect = false;           // in
    std::string body_bytes;             // in/out
    std::optional<std::string> proxy;   // in: HTTP proxy for http addresses
    std::string raw_headers;            // out
    std::optional<std::chrono::milliseconds> total_limit;  // in
};

// Returns the response body (converted to code page 936 when it declares UTF-8); empty
// when the exchange cannot be opened. Never throws for network trouble.
std::string web_request(WebRequestArgs& args);

}  // namespace pushdesk
