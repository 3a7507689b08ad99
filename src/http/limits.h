// Every bound the program puts on a web exchange and on the cookie store, in one place.
// Tests shorten the time and size limits through set_web_request_limits() and
// set_cookie_limits() (web_request.h).
#pragma once

#include <chrono>
#include <cstddef>

namespace pushdesk::limits {

// Opening the connection, TLS included.
inline constexpr std::chrono::milliseconds connect{60'000};
// An answer that moves no byte for this long is abandoned.
inline constexpr std::chrono::milliseconds stall{30'000};
// The whole of one exchange with the relay service, every redirect included: a server
// dripping a byte now and then cannot hold a login or a publish for ever.
inline constexpr std::chrono::milliseconds exchange{120'000};
// The start-up's version request, so a silent version host cannot hold the window.
inline constexpr std::chrono::milliseconds version_page{3'000};

// Redirects of any kind (the transport's and the engine's own 301 follow-up) per call.
inline constexpr int redirects = 10;

// A body beyond this is no answer of the service; the exchange fails instead.
inline constexpr std::size_t body_bytes = 64u * 1024 * 1024;

// Cookies held by the store; past either bound the least recently used go first.
inline constexpr std::size_t cookies_per_host = 50;
inline constexpr std::size_t cookies_total = 3'000;
// Bytes of the cookie file read at start-up: 3,000 cookies of the largest size libcurl
// takes fit easily, and a planted giant file cannot hold the start-up.
inline constexpr std::size_t cookie_file_bytes = 32u * 1024 * 1024;

}  // namespace pushdesk::limits
