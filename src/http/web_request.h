// The one road to the network: one HTTP GET or form POST, blocking, browser-like.
//
// Transport: libcurl, HTTP/1.1 only. Requests made without `cookies` share one cookie
// store for the whole process; its persistent cookies (those with an expiry) are kept in
// <data home>/pushdesk/cookies.txt (mode 0600, replaced atomically; the data home by the
// rule of base/user_dirs.h, without which cookies stay in memory); session cookies never
// reach the disk. The file is read at the store's first use.
//
// Limits (http/limits.h): connecting may take up to 60 s; an answer that sends nothing for
// 30 s is abandoned; the whole call, every redirect included, takes at most 120 s, or
// `total_limit` when given; a body past 64 MiB fails the exchange; at most 10 redirects
// of any kind per call.
//
// Every call reports how much of its request left this host (`sent`) and how it ended
// (`end`). An exchange that did not end with a whole answer (cut by a time limit, a reset
// or a cancel, or never connected) is never handed back as complete: its body is empty,
// its header block blank and its status 0, whatever part of an answer had arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/user_dirs.h"
#include "http/limits.h"

namespace pushdesk {

extern const char* const default_user_agent;

// How much of the request (its last hop's request line, header lines and body) was handed
// to the system's socket. Once `completely`, the server may have acted on it.
enum class RequestSent { nothing, partly, completely };

enum class ExchangeEnd {
    answered,       // a whole answer arrived
    not_connected,  // no connection: bad address, refused, unreachable, connect time limit
    timed_out,      // connected, then the stall limit or the whole-call limit ran out
    cut,            // the connection was closed or reset before the answer was whole
    cancelled,      // cancel_exchanges()
    bad_answer,     // not HTTP, a body past its limit, or out of memory on the way
};
const char* exchange_end_name(ExchangeEnd end);  // "answered", "not connected", …

// Fields in the engine's order. Byte buffers are std::string (they may hold NULs).
// `total_limit`, `status`, `sent` and `end` are ours, added last: `total_limit` replaces
// the engine's bound on the whole exchange (the start-up's version request uses a short
// one). `sent` is the furthest any hop of the call got: a POST answered by a redirect
// whose next hop could not connect still reads `completely`.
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
    int status = 0;                           // out: final HTTP status, 0 when no answer
    RequestSent sent = RequestSent::nothing;  // out
    ExchangeEnd end = ExchangeEnd::answered;  // out
};

// Returns the response body (converted to code page 936 when it declares UTF-8); empty
// when the exchange cannot be opened or ends without a whole answer. Never throws.
std::string web_request(WebRequestArgs& args);

struct WebRequestLimits {
    std::chrono::milliseconds connect = limits::connect;
    std::chrono::milliseconds stall = limits::stall;     // checked about once a second
    std::chrono::milliseconds total = limits::exchange;  // when the call names none
    std::size_t body_bytes = limits::body_bytes;
};

// Process-wide limits for every later request; tests shorten them.
void set_web_request_limits(const WebRequestLimits& limits);
WebRequestLimits web_request_limits();

// Where the persistent cookies live. std::nullopt restores the default location; an
// empty path keeps cookies in memory only. Either way the cookies now held in memory are
// dropped, and the next request starts from the file as after a restart.
void set_cookie_store_path(std::optional<std::filesystem::path> path);
std::filesystem::path cookie_store_path();
// The default location, or why there is none (the cookies then stay in memory).
UserPath default_cookie_store_path();

// Certificates that https answers may also be signed by, besides the system's store;
// std::nullopt trusts the system's store alone. Tests trust their local server this way.
void set_extra_trusted_certificates(std::optional<std::filesystem::path> pem_file);

struct CookieLimits {
    std::size_t per_host = limits::cookies_per_host;
    std::size_t total = limits::cookies_total;
};

// Bounds of the cookie store, applied after every exchange and when the file is loaded.
void set_cookie_limits(const CookieLimits& limits);

}  // namespace pushdesk
