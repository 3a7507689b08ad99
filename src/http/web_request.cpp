#include "http/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "http/cookie_store.h"
#include "http/cookies.h"
#include "http/curl_handles.h"
#include "http/encoding.h"
#include "http/exchange.h"
#include "http/perform.h"
#include "http/redirect_policy.h"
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
using Deadline = Clock::time_point;

// Read once per request; tests shorten them before starting.
std::atomic<long long> connect_limit_ms{WebRequestLimits{}.connect.count()};
std::atomic<long long> stall_limit_ms{WebRequestLimits{}.stall.count()};
std::atomic<long long> total_limit_ms{WebRequestLimits{}.total.count()};
std::atomic<std::size_t> body_limit{WebRequestLimits{}.body_bytes};

std::mutex trust_mutex;
std::optional<std::string> extra_trust;  // a PEM file of certificates, when tests add one

std::optional<std::string> extra_trusted_certificates() {
    const std::lock_guard guard(trust_mutex);
    return extra_trust;
}

// The bytes of one hop's request as libcurl hands them to the socket: the header part
// ends at its blank line, and the rest is the body. libcurl reports what it wrote, not
// what it meant to write, so a request cut while it went out reads `partly`.
class SentWatch {
  public:
    explicit SentWatch(std::size_t body_size) : body_size_(body_size) {}
    void add(std::string_view bytes) {
        if (bytes.empty()) return;
        any_ = true;
        if (head_done_) {
            body_out_ += bytes.size();
            return;
        }
        // Only the last three bytes of what came before can start the blank line.
        tail_.append(bytes);
        const std::size_t end = tail_.find("\r\n\r\n");
        if (end != std::string::npos) {
            head_done_ = true;
            body_out_ = tail_.size() - end - 4;
            tail_.clear();
        } else if (tail_.size() > 3) {
            tail_.erase(0, tail_.size() - 3);
        }
    }
    RequestSent sent() const {
        if (!any_) return RequestSent::nothing;
        return head_done_ && body_out_ >= body_size_ ? RequestSent::completely
                                                     : RequestSent::partly;
    }

  private:
    std::size_t body_size_;
    bool any_ = false;
    bool head_done_ = false;
    std::size_t body_out_ = 0;
    std::string tail_;
};

// What one answer brought: its header block and its body.
struct Answer {
    CURL* easy = nullptr;
    HeaderBlock headers;
    bool headers_ended = false;  // a whole header block arrived
    std::string body;
    std::size_t body_limit = 0;
    // The body went past its limit or could not be stored: the exchange failed.
    bool body_lost = false;
    // Stall watch: the last moment bytes moved either way, once connected.
    std::chrono::milliseconds stall_limit{0};
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0, last_up = 0;
    bool stalled = false;  // the stall watch ended the transfer
    SentWatch sent{0};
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
    if (now - answer.last_activity <= answer.stall_limit) return 0;
    answer.stalled = true;
    return 1;
}

// Only what went out on the socket: the request's header lines and body, in order.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) noexcept {
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        try {
            static_cast<Answer*>(user)->sent.add(std::string_view(data, size));
        } catch (...) {
            // Out of memory: the request then reads as sent partly, the safer guess.
        }
    }
    return 0;
}

// Exceptions must not cross libcurl: a callback that cannot go on ends the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    const std::size_t length = size * count;
    auto& answer = *static_cast<Answer*>(user);
    try {
        const std::string_view line(data, length);
        answer.headers.add(line);
        if (line.starts_with("HTTP/")) answer.headers_ended = false;
        if (line == "\r\n" || line == "\n") answer.headers_ended = true;
    } catch (...) {
        answer.body_lost = true;
        return 0;
    }
    return length;
}

// Grows the body at most to its limit: an announced length is reserved at once, else
// the room doubles.
void make_room(Answer& answer, std::size_t length, curl_off_t announced) {
    std::string& body = answer.body;
    const std::size_t needed = body.size() + length;
    if (needed <= body.capacity()) return;
    std::size_t room = std::max(needed, body.capacity() * 2);
    if (body.empty() && announced > 0) room = std::max(needed, static_cast<std::size_t>(announced));
    body.reserve(std::min(room, answer.body_limit));
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& answer = *static_cast<Answer*>(user);
    const std::size_t length = size * count;
    curl_off_t announced = -1;
    if (answer.body.empty() && curl_easy_getinfo(answer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                                 &announced) != CURLE_OK) {
        announced = -1;
    }
    // An announced length past the limit fails at once, before anything is stored.
    if (length > answer.body_limit - answer.body.size() ||
        (announced > 0 && static_cast<std::size_t>(announced) > answer.body_limit)) {
        answer.body_lost = true;
        return 0;
    }
    try {
        make_room(answer, length, announced);
        answer.body.append(data, length);
    } catch (...) {
        answer.body_lost = true;
        return 0;
    }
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
    if (const std::size_t hash = path.find('#'); hash != std::string_view::npos) {
        path = path.substr(0, hash);
    }
    std::string target =
        percent_encode(path, [](unsigned char byte) { return byte > 0x20 && byte < 0x7F; });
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

// Lines meant only for the address the caller asked for.
bool is_private_line(std::string_view line) {
    const std::string name = lower_ascii(left_part(line, 8));
    return name.starts_with("cookie:") || name.starts_with("referer:");
}

// The completed header text as libcurl's list. A line with nothing after its colon is
// sent empty ("Name;" in libcurl's terms) rather than dropped.
CurlList header_list(const std::string& extra_headers, bool keep_private_lines) {
    curl_slist* list = curl_slist_append(nullptr, "Expect:");  // no 100-continue round trip
    CurlList owned(list);
    std::size_t start = 0;
    while (start < extra_headers.size()) {
        std::size_t end = extra_headers.find("\r\n", start);
        if (end == std::string::npos) end = extra_headers.size();
        std::string line = extra_headers.substr(start, end - start);
        start = end + 2;
        if (line.empty() || (!keep_private_lines && is_private_line(line))) continue;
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

bool is_followed_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Outcome {
    std::string body;
    std::string raw_headers;
    std::string answered_url;  // the address of the final answer
    int status = 0;
    ExchangeEnd end = ExchangeEnd::answered;
};

// What a call has got to so far, over every hop and follow-up.
struct Progress {
    RequestSent sent = RequestSent::nothing;
    void add(RequestSent hop) { sent = std::max(sent, hop); }
};

ExchangeEnd end_of(CURLcode result, const Answer& answer, CURL* easy) {
    if (answer.body_lost) return ExchangeEnd::bad_answer;
    // Without its blank line the header block was cut off with the connection.
    if (result == CURLE_OK) return answer.headers_ended ? ExchangeEnd::answered : ExchangeEnd::cut;
    if (result == CURLE_ABORTED_BY_CALLBACK && !answer.stalled) return ExchangeEnd::cancelled;
    if (exchanges_cancelled() && !answer.stalled) return ExchangeEnd::cancelled;
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0) return ExchangeEnd::not_connected;
    switch (result) {
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_OPERATION_TIMEDOUT:
            return ExchangeEnd::timed_out;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WRITE_ERROR:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_TOO_MANY_REDIRECTS:
            return ExchangeEnd::bad_answer;
        default:
            return ExchangeEnd::cut;
    }
}

// One exchange over libcurl, following redirects itself so that the proxy (http only),
// the method change and the header block follow each hop.
Outcome transfer(CURL* easy, const WebRequestArgs& args, std::string url, const std::string& agent,
                 Deadline deadline, RedirectPolicy& policy, Progress& progress) {
    bool post = args.method == 1;
    const bool use_store = !args.cookies.has_value();

    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::optional<std::string> trusted = extra_trusted_certificates();
    if (trusted) curl_easy_setopt(easy, CURLOPT_CAINFO, trusted->c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // bypass list empty, whatever the env says
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit_ms.load()));
    const std::chrono::milliseconds stall_limit(stall_limit_ms.load());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    // The debug hook is libcurl's one report of the bytes it actually wrote.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, on_debug);
    if (use_store) detail::attach_cookie_store(easy);

    Outcome outcome;
    for (;;) {
        Answer answer;
        answer.easy = easy;
        answer.stall_limit = stall_limit;
        answer.body_limit = body_limit.load();
        answer.sent = SentWatch(post ? args.body_bytes.size() : 0);
        const CurlList headers = header_list(args.extra_headers, policy.carries_private_lines(url));
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &answer);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &answer);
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<long long>(1, left.count())));

        const CURLcode result = detail::perform_transfer(easy);
        outcome.answered_url = url;
        outcome.raw_headers = answer.headers.take();
        outcome.body = std::move(answer.body);
        outcome.end = end_of(result, answer, easy);
        progress.add(answer.sent.sent());

        long status = 0;
        char* next = nullptr;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
        outcome.status = answer.headers_ended ? static_cast<int>(status) : 0;
        if (result != CURLE_OK || args.no_redirect || !is_followed_status(status) ||
            next == nullptr) {
            break;
        }
        const std::string target(next);
        if (!policy.follow(url, target)) break;
        if (status == 303 || ((status == 301 || status == 302) && post)) post = false;
        url = target;
    }
    if (use_store) detail::save_cookie_store(easy);
    return outcome;
}

std::string request(WebRequestArgs& args, RedirectPolicy& policy, Deadline deadline,
                    Progress& progress) {
    detail::ensure_curl_ready();
    const std::string agent = pick_agent(args.extra_headers);
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        args.end = ExchangeEnd::bad_answer;
        return {};
    }
    const std::optional<std::string> address = connect_address(args.url);
    if (!address) {
        args.end = ExchangeEnd::not_connected;
        return {};
    }

    complete_headers(args);
    if (args.method == 1 && args.body_bytes.empty()) args.body_bytes = args.body_text;

    policy.begin(*address);
    Outcome outcome = transfer(easy.get(), args, *address, agent, deadline, policy, progress);
    easy.reset();
    args.sent = progress.sent;
    args.end = outcome.end;
    if (outcome.end != ExchangeEnd::answered) {
        // Whatever part of an answer arrived is not the answer: nothing of it is handed back.
        const ExchangeEnd end = outcome.end;
        outcome = Outcome{};
        outcome.end = end;
        outcome.raw_headers = blank_header_block();
    }
    args.status = outcome.status;

    args.raw_headers = std::move(outcome.raw_headers);
    HeaderScan scan = scan_header_block(args.raw_headers);
    args.new_cookies = std::move(scan.new_cookies);
    if (scan.location) args.location = std::move(*scan.location);
    if (args.cookies) merge_cookies(*args.cookies, args.new_cookies);
    if (args.location.empty()) args.location = args.raw_headers;

    if (is_moved_permanently(args.raw_headers)) {
        auto next = follow_up_address(outcome.answered_url, args.location);
        if (next && policy.follow(outcome.answered_url, *next)) {
            args.url = std::move(*next);
            args.location.clear();
            return request(args, policy, deadline, progress);
        }
    }
    return apply_charset_rule(std::move(outcome.body), args.raw_headers);
}

}  // namespace

const char* exchange_end_name(ExchangeEnd end) {
    switch (end) {
        case ExchangeEnd::answered:
            return "answered";
        case ExchangeEnd::not_connected:
            return "not connected";
        case ExchangeEnd::timed_out:
            return "timed out";
        case ExchangeEnd::cut:
            return "connection cut";
        case ExchangeEnd::cancelled:
            return "cancelled";
        case ExchangeEnd::bad_answer:
            break;
    }
    return "bad answer";
}

std::string web_request(WebRequestArgs& args) {
    args.sent = RequestSent::nothing;
    // Called off before it began: it cannot be opened, and nothing else of the record
    // changes.
    if (exchanges_cancelled()) {
        args.end = ExchangeEnd::cancelled;
        return {};
    }
    args.end = ExchangeEnd::answered;
    std::string body;
    Progress progress;
    exchange_waiter().wait([&] {
        try {
            const Deadline deadline =
                Clock::now() +
                args.total_limit.value_or(std::chrono::milliseconds(total_limit_ms.load()));
            RedirectPolicy policy;
            body = request(args, policy, deadline, progress);
        } catch (...) {
            // Out of memory on the way: a failed exchange like any other, never an abort.
            body.clear();
            args.status = 0;
            args.end = ExchangeEnd::bad_answer;
            args.sent = progress.sent;
            try {
                args.raw_headers = blank_header_block();
            } catch (...) {
                args.raw_headers.clear();
            }
        }
    });
    return body;
}

void set_extra_trusted_certificates(std::optional<std::filesystem::path> pem_file) {
    const std::lock_guard guard(trust_mutex);
    extra_trust.reset();
    if (pem_file) extra_trust = pem_file->string();
}

void set_web_request_limits(const WebRequestLimits& limits) {
    connect_limit_ms = limits.connect.count();
    stall_limit_ms = limits.stall.count();
    total_limit_ms = limits.total.count();
    body_limit = limits.body_bytes;
}

WebRequestLimits web_request_limits() {
    return {std::chrono::milliseconds(connect_limit_ms.load()),
            std::chrono::milliseconds(stall_limit_ms.load()),
            std::chrono::milliseconds(total_limit_ms.load()), body_limit.load()};
}

}  // namespace pushdesk
