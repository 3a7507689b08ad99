#include "http/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "http/cookie_store.h"
#include "http/cookies.h"
#include "http/exchange.h"
#include "http/perform.h"
#include "http/text_extract.h"
#include "http/url.h"
#include "http/web_response.h"
#include "text/text_rules.h"

namespace pushdesk {

const char* const default_user_agent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; ZQ4HT; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Read once per request; tests shorten them before starting.
std::atomic<long long> connect_limit_ms{WebRequestLimits{}.connect.count()};
std::atomic<long long> stall_limit_ms{WebRequestLimits{}.stall.count()};

// Big bodies are announced; reserving up to this much up front avoids the copies of
// repeated growth without trusting an absurd Content-Length.
constexpr curl_off_t max_reserve = 256LL * 1024 * 1024;

// What one answer brought: its header block and its body.
struct Answer {
    CURL* easy = nullptr;
    HeaderBlock headers;
    std::string body;
    // Stall watch: the last moment bytes moved either way, once connected.
    std::chrono::milliseconds stall_limit{0};
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0, last_up = 0;
};

// libcurl's own low-speed check averages over several seconds; this one ends a transfer
// as soon as nothing has moved for the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    if (exchanges_cancelled()) return 1;
    auto& answer = *static_cast<Answer*>(user);
    const auto now = Clock::now();
    curl_off_t connected = 0;
    curl_easy_getinfo(answer.easy, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0 || down != answer.last_down || up != answer.last_up) {
        answer.last_down = down;
        answer.last_up = up;
        answer.last_activity = now;
        return 0;
    }
    return now - answer.last_activity > answer.stall_limit ? 1 : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    static_cast<Answer*>(user)->headers.add(std::string_view(data, length));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    const std::size_t length = size * count;
    if (answer.body.empty()) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(answer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0) {
            answer.body.reserve(static_cast<std::size_t>(std::min(announced, max_reserve)));
        }
    }
    answer.body.append(data, length);
    return length;
}

// An agent cut out of several lines must not smuggle line breaks into the request.
std::string pick_agent(const std::string& extra_headers) {
    std::string agent = agent_from_headers(extra_headers).value_or(default_user_agent);
    std::replace_if(
        agent.begin(), agent.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return agent;
}

bool is_host_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Bytes a request line cannot carry are escaped; the fragment stays with the client.
std::string request_target(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (const std::size_t hash = path.find('#'); hash != std::string_view::npos) {
        path = path.substr(0, hash);
    }
    std::string target;
    target.reserve(path.size());
    for (const char ch : path) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= 0x20 || byte >= 0x7F) {
            target += '%';
            target += hex[byte >> 4];
            target += hex[byte & 0x0F];
        } else {
            target += ch;
        }
    }
    return target.empty() ? "/" : target;
}

// The address actually connected to, or none when host or port cannot be connected to
// (the connection cannot be opened).
std::optional<std::string> connect_address(std::string_view url) {
    const bool secure = lower_ascii(left_part(url, 5)) == "https";
    // Host and port out of one split, the way url_host and url_port take them apart.
    const std::string host_and_port = url_host(url, true);
    const std::size_t first_colon = find_text(host_and_port, ":");
    const std::string host =
        first_colon != 0 ? host_and_port.substr(0, first_colon - 1) : host_and_port;
    const std::size_t last_colon = find_last_text(host_and_port, ":");
    int port = last_colon == 0 ? (secure ? 443 : 80)
                               : read_integer(std::string_view(host_and_port).substr(last_colon));
    // A colon without digits names no port: the scheme's own is used.
    if (port == 0) port = secure ? 443 : 80;
    if (host.empty() || port < 1 || port > 65535) return std::nullopt;
    if (!std::all_of(host.begin(), host.end(),
                     [](char c) { return is_host_byte(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
           request_target(url_path(url));
}

// Header completion, written back into the caller's text.
void complete_headers(WebRequestArgs& args) {
    std::string& headers = args.extra_headers;
    if (!holds_text(headers, "Referer:")) {
        headers += headers.empty() ? "Referer: " : "\r\nReferer: ";
        headers += args.url;
    }
    if (!holds_text(headers, "Accept:")) headers += "\r\nAccept: */*";
    if (!holds_text(headers, "Accept-Language:")) headers += "\r\nAccept-Language: zh-cn";
    if (!holds_text(headers, "Content-Type:")) {
        headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (args.cookies && !args.cookies->empty()) {
        headers += "\r\nCookie: ";
        headers += *args.cookies;
    }
}

bool is_cookie_line(std::string_view line) {
    return lower_ascii(left_part(line, 7)) == "cookie:";
}

// The completed header text as libcurl's list. A line with nothing after its colon is
// sent empty ("Name;" in libcurl's terms) rather than dropped.
HeaderList header_list(const std::string& extra_headers, bool keep_cookie_lines) {
    curl_slist* list = curl_slist_append(nullptr, "Expect:");  // no 100-continue round trip
    HeaderList owned(list);
    std::size_t start = 0;
    while (start < extra_headers.size()) {
        std::size_t end = extra_headers.find("\r\n", start);
        if (end == std::string::npos) end = extra_headers.size();
        std::string line = extra_headers.substr(start, end - start);
        start = end + 2;
        if (line.empty() || (!keep_cookie_lines && is_cookie_line(line))) continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos &&
            line.find_first_not_of(' ', colon + 1) == std::string::npos) {
            line.resize(colon);
            line += ';';
        }
        curl_slist* grown = curl_slist_append(owned.get(), line.c_str());
        if (grown == nullptr) break;
        (void)owned.release();
        owned.reset(grown);
    }
    return owned;
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    const UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    Origin origin;
    const std::pair<CURLUPart, std::string*> parts[] = {{CURLUPART_SCHEME, &origin.scheme},
                                                        {CURLUPART_HOST, &origin.host},
                                                        {CURLUPART_PORT, &origin.port}};
    for (const auto& [part, out] : parts) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) {
            return std::nullopt;
        }
        *out = value;
        curl_free(value);
    }
    return origin;
}

bool is_followed_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Outcome {
    std::string body;
    std::string raw_headers;
    std::string answered_url;  // the address of the final answer
};

// One exchange over libcurl, following redirects itself so that the proxy (http only),
// the method change and the header block follow each hop.
Outcome transfer(CURL* easy, const WebRequestArgs& args, std::string url, const std::string& agent,
                 Deadline deadline) {
    bool post = args.method == 1;
    const bool use_store = !args.cookies.has_value();
    HeaderList headers = header_list(args.extra_headers, true);
    const std::string first_url = url;
    bool cross_origin = false;

    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // bypass list empty, whatever the env says
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit_ms.load()));
    const std::chrono::milliseconds stall_limit(stall_limit_ms.load());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    if (use_store) detail::attach_cookie_store(easy);

    Outcome outcome;
    for (int hop = 0;; ++hop) {
        Answer answer;
        answer.easy = easy;
        answer.stall_limit = stall_limit;
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &answer);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        const bool secure = lower_ascii(left_part(url, 5)) == "https";
        // The proxy list names the http scheme only; "" also keeps proxies of the
        // environment out.
        const bool proxied = !secure && args.proxy && !args.proxy->empty();
        curl_easy_setopt(easy, CURLOPT_PROXY, proxied ? args.proxy->c_str() : "");
        if (post) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(args.body_bytes.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, args.body_bytes.data());
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        long total_ms = 0;  // 0: no bound
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            total_ms = static_cast<long>(std::max<long long>(1, left.count()));
        }
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total_ms);

        const CURLcode result = detail::perform_transfer(easy);
        outcome.answered_url = url;
        outcome.raw_headers = answer.headers.take();
        outcome.body = std::move(answer.body);

        long status = 0;
        char* next = nullptr;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
        if (result != CURLE_OK || args.no_redirect || hop >= max_transport_redirects ||
            !is_followed_status(status) || next == nullptr) {
            break;
        }
        const std::string target(next);
        const std::string lower = lower_ascii(left_part(target, 8));
        const bool to_secure = lower.starts_with("https://");
        // Never from https down to http, never to another scheme.
        if ((!to_secure && !lower.starts_with("http://")) || (secure && !to_secure)) break;
        if (status == 303 || ((status == 301 || status == 302) && post)) post = false;
        // The caller's cookie text is meant for the host it asked; it does not travel on.
        if (!cross_origin && origin_of(target) != origin_of(first_url)) {
            cross_origin = true;
            headers = header_list(args.extra_headers, false);
        }
        url = target;
    }
    if (use_store) detail::save_cookie_store(easy);
    return outcome;
}

std::string request(WebRequestArgs& args, int follow_ups, Deadline deadline) {
    detail::ensure_curl_ready();
    const std::string agent = pick_agent(args.extra_headers);
    EasyHandle easy(curl_easy_init());
    if (!easy) return {};
    const std::optional<std::string> address = connect_address(args.url);
    if (!address) return {};

    complete_headers(args);
    if (args.method == 1 && args.body_bytes.empty()) args.body_bytes = args.body_text;

    Outcome outcome = transfer(easy.get(), args, *address, agent, deadline);
    easy.reset();

    args.raw_headers = std::move(outcome.raw_headers);
    HeaderScan scan = scan_header_block(args.raw_headers);
    args.new_cookies = std::move(scan.new_cookies);
    if (scan.location) args.location = std::move(*scan.location);
    if (args.cookies) merge_cookies(*args.cookies, args.new_cookies);
    if (args.location.empty()) args.location = args.raw_headers;

    if (is_moved_permanently(args.raw_headers) && follow_ups < max_moved_follow_ups) {
        if (auto next = follow_up_address(outcome.answered_url, args.location)) {
            args.url = std::move(*next);
            args.location.clear();
            return request(args, follow_ups + 1, deadline);
        }
    }
    return apply_charset_rule(std::move(outcome.body), args.raw_headers);
}

}  // namespace

std::string web_request(WebRequestArgs& args) {
    // Called off before it began: it cannot be opened, and nothing of the record changes.
    if (exchanges_cancelled()) return {};
    Deadline deadline;
    if (args.total_limit) deadline = Clock::now() + *args.total_limit;
    std::string body;
    exchange_waiter().wait([&] { body = request(args, 0, deadline); });
    return body;
}

void set_web_request_limits(const WebRequestLimits& limits) {
    connect_limit_ms = limits.connect.count();
    stall_limit_ms = limits.stall.count();
}

WebRequestLimits web_request_limits() {
    return {std::chrono::milliseconds(connect_limit_ms.load()),
            std::chrono::milliseconds(stall_limit_ms.load())};
}

}  // namespace pushdesk
