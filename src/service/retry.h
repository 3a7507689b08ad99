// When a request to the relay service may be sent again, and how long to wait first. One
// policy for the window's run, `pushdesk run` and its sign-in: a request is repeated only
// when the service cannot have acted on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "http/web_request.h"

namespace pushdesk::retry {

using std::chrono::milliseconds;

inline constexpr int most_repeats = 3;  // per request, after its first try
inline constexpr milliseconds backoff_base{5'000};
inline constexpr milliseconds backoff_cap{300'000};
inline constexpr milliseconds retry_after_least{1'000};
inline constexpr milliseconds retry_after_most{3'600'000};

// What a wait is drawn from; tests give their own.
struct Sources {
    std::function<double()> unit;          // uniform in [0, 1): the jitter
    std::function<std::int64_t()> now_ms;  // Unix time, for a Retry-After date
    static Sources system();
};

// Full jitter: uniform between 0 and min(cap, base × 2^repeat), `repeat` counting from 0.
milliseconds backoff(int repeat, double unit);

// A Retry-After value, delay-seconds or an HTTP date (IMF-fixdate, RFC 850 or asctime
// form), as the wait from `now_ms`, clamped to 1 s – 1 h; nullopt when it reads as
// neither.
std::optional<milliseconds> retry_after(std::string_view value, std::int64_t now_ms);

// The value of the last header line of `raw_headers` named `name` (ASCII case ignored).
std::optional<std::string_view> header_field(std::string_view raw_headers, std::string_view name);

// Why an exchange may be repeated, if it may: the connection failed before a byte left,
// or the service answered 429 or 503 (it did nothing with the request).
enum class Reason { none, no_connection, busy };
Reason reason(const WebRequestArgs& exchange);

// The wait before repeat number `repeat` (from 0) of this exchange; nullopt when it must
// not be repeated. A busy answer's Retry-After wins over the back-off.
std::optional<milliseconds> wait_before_repeat(const WebRequestArgs& exchange, int repeat,
                                               const Sources& sources);

}  // namespace pushdesk::retry
