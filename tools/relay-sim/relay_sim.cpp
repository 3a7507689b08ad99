/*
 * Simulates the relay web service on a cpp-httplib server for tests and manual runs. start()
 * installs the routes, binds, and runs the listen loop on its own thread, while pool threads run
 * the handlers. The handlers share sessions_, exchanges_, posts_, pictures_ and options_ under
 * mutex_. Service requests on "/" are told apart by their c and m query parameters: sign-in and
 * sign-out manage a session cookie, uploads store a Picture under a "pic/N.png" reference, and
 * publishing records a Post that the timeline page shows. Delays, dropped connections and
 * per-route faults come into play before that dispatch, and the setters change them while the
 * server runs.
 */
#include "relay_sim.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

#include "text/codepage.h"

namespace pushdesk::relaysim {

namespace {

// Cookie that carries the token keying sessions_; sign-in sets it, sign-out expires it, and
// session_token reads it back.
const char* const session_cookie = "relay_session";
const char* const html_type = "text/html; charset=utf-8";

// Returns -1 for anything but a hex digit, which is how percent_decode tells a malformed escape
// from a real one.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces only the five HTML-special characters; every other byte, including multi-byte UTF-8, is
// copied unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The first pair with this key wins when a key repeats. A missing key and an empty value both give
// an empty string, so has_field is what tells them apart.
std::string field(const std::vector<std::pair<std::string, std::string>>& form,
                  std::string_view name) {
    for (const auto& [key, value] : form) {
        if (key == name) return value;
    }
    return {};
}

bool has_field(const std::vector<std::pair<std::string, std::string>>& form,
               std::string_view name) {
    for (const auto& entry : form) {
        if (entry.first == name) return true;
    }
    return false;
}

// The client speaks code page 936 on the sign-in form; the accounts are kept in UTF-8.
std::string cp936_to_utf8(std::string_view bytes) {
    return utf16_to_utf8(cp936_to_utf16(bytes));
}

// Inserts head as raw markup; title and body are not escaped either, so callers escape any user
// text first.
std::string page(std::string_view title, std::string_view body, std::string_view head = {}) {
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
    out += title;
    out += "</title>";
    out += head;
    out += "</head><body>\n";
    out += body;
    out += "\n</body></html>\n";
    return out;
}

std::string format_time(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::ostringstream out;
    out << std::put_time(&tm, "%Y-%m-%d %H:%M:%S");
    return out.str();
}

// Splits the Cookie header on ';', drops the leading spaces of each piece and returns the value of
// the first piece named name. For example, "a=1; relay_session=ab" gives "ab". It returns empty
// when no piece has that name.
std::string cookie_value(const std::string& header, std::string_view name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string_view piece(header.data() + pos, end - pos);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
            return std::string(piece.substr(eq + 1));
        }
        pos = end + 1;
    }
    return {};
}

}  // namespace

// Decodes %XY only when both following characters are hex digits, and turns '+' into a space:
// "a%2Bb+c" gives "a+b c", while a trailing "%4" stays as it is. The result is raw bytes with no
// change of code page.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Splits on '&' and keeps the order and any repeated keys. Empty pieces such as the one after a
// trailing '&' are skipped, a piece with no '=' gets an empty value, and an empty body gives no
// pairs.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> form;
    std::size_t pos = 0;
    while (pos <= body.size() && !body.empty()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view piece = body.substr(pos, end - pos);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                form.emplace_back(percent_decode(piece), std::string());
            } else {
                form.emplace_back(percent_decode(piece.substr(0, eq)),
                                  percent_decode(piece.substr(eq + 1)));
            }
        }
        pos = end + 1;
    }
    return form;
}

// Fails only when the file cannot be opened. A trailing CR is stripped, blank lines, '#' lines and
// lines with no colon are skipped, and the rest split at the first colon, so passwords may hold
// colons. A later line overwrites an earlier one with the same name, and names already in
// accounts.
bool load_accounts(const std::string& path, std::map<std::string, std::string>& accounts) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        accounts[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return true;
}

// Names the fault route a request belongs to, with the same names parse_fault accepts, or empty
// for none. The sign-in and sign-out checks come first. "home" needs the bare target "/", so a GET
// carrying a query string is not home. The three upload routes match any method.
std::string route_of(std::string_view method, std::string_view c, std::string_view m,
                     std::string_view target) {
    if (method == "GET" && c == "login" && m == "index_logout") return "logout";
    if (method == "POST" && c == "login" && m == "index_login") return "login";
    if (method == "GET" && target == "/") return "home";
    if (c == "ajax" && m == "upload_url_img") return "picture";
    if (c == "ajax" && m == "upload_changweibo") return "long";
    if (c == "upload" && m == "upload") return "status";
    return {};
}

// Parses ROUTE:KIND[:COUNT[:RETRY_AFTER]]. For example, "status:busy:2:30" gives route "status"
// with a busy fault of status 429, count 2 and Retry-After "30". Any unknown route or kind, or a
// malformed part, gives nullopt.
std::optional<std::pair<std::string, RouteFault>> parse_fault(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        // The fourth part takes the rest: a Retry-After date has colons of its own.
        const std::size_t colon =
            parts.size() == 3 ? text.size() : std::min(text.find(':', start), text.size());
        parts.emplace_back(text.substr(start, colon - start));
        // Once the cut falls at the end of the text, start passes size() and the loop stops. So
        // "a:" gives the parts {"a", ""}, and an empty text gives one empty part.
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    static const char* const routes[] = {"logout", "login", "home", "picture", "long", "status"};
    if (std::find(std::begin(routes), std::end(routes), parts[0]) == std::end(routes)) {
        return std::nullopt;
    }
    RouteFault fault;
    const std::string& kind = parts[1];
    if (kind == "busy" || kind == "unavailable") {
        fault.kind = RouteFault::Kind::busy;
        fault.status = kind == "busy" ? 429 : 503;
    } else if (kind == "stall") {
        fault.kind = RouteFault::Kind::stall;
    } else if (kind == "reset") {
        fault.kind = RouteFault::Kind::reset;
    } else if (kind == "close") {
        fault.kind = RouteFault::Kind::close;
    } else {
        return std::nullopt;
    }
    // The digit and length check keeps stoi from throwing or overflowing: at most eight digits fit
    // in an int.
    const auto all_digits = [](const std::string& t) {
        return !t.empty() && t.size() < 9 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (parts.size() > 2) {
        if (!all_digits(parts[2])) return std::nullopt;
        fault.count = std::stoi(parts[2]);
    }
    if (parts.size() > 3) {
        // A Retry-After value is accepted only for busy faults (429 or 503), since only they send
        // an answer.
        if (fault.kind != RouteFault::Kind::busy || parts[3].empty()) return std::nullopt;
        fault.retry_after = parts[3];
    }
    return std::make_pair(parts[0], fault);
}

RelaySim::RelaySim(Options options) : options_(std::move(options)) {}

RelaySim::~RelaySim() {
    stop();
}

std::string RelaySim::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// A second call returns the port already bound. Clearing stopped_ lets status delays wait again
// after an earlier stop().
int RelaySim::start() {
    if (server_) return port_;
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    // Cutting connections on purpose must not kill the process on the write that follows.
    std::signal(SIGPIPE, SIG_IGN);
    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
    server_->set_payload_max_length(form_size_limit);
    // Routes are registered before binding so no request can arrive at an empty router.
    install_routes();
    int port = options_.port;
    // Port 0 binds any free port; the bound port is returned and kept in port_ for host().
    if (port == 0) {
        port = server_->bind_to_any_port(options_.bind_host);
        if (port <= 0) {
            server_.reset();
            return 0;
        }
    } else if (!server_->bind_to_port(options_.bind_host, port)) {
        server_.reset();
        return 0;
    }
    port_ = port;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop runs would be lost, and the thread never joined.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

// Raising stopping_ ends stall loops, and stopped_ with the notify wakes status-delay waits. Both
// must happen before server_->stop() and the join, or a held worker would keep them waiting up to
// its full delay.
void RelaySim::stop() {
    if (!server_) return;
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopped_signal_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    // Cleared after the join so stalls work again once the server is started anew.
    stopping_ = false;
}

std::vector<Exchange> RelaySim::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

// Keeps only requests aimed at "/" itself or "/?...": the service routes. This leaves out the
// version page, the only other route that records exchanges.
std::vector<Exchange> RelaySim::service_exchanges() const {
    std::lock_guard lock(mutex_);
    std::vector<Exchange> out;
    for (const auto& ex : exchanges_) {
        if (ex.target == "/" || ex.target.rfind("/?", 0) == 0) out.push_back(ex);
    }
    return out;
}

void RelaySim::clear_exchanges() {
    std::lock_guard lock(mutex_);
    exchanges_.clear();
}

std::vector<Post> RelaySim::posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
}

std::optional<Picture> RelaySim::picture(const std::string& reference) const {
    std::lock_guard lock(mutex_);
    auto it = pictures_.find(reference);
    if (it == pictures_.end()) return std::nullopt;
    return it->second;
}

// Counts every live token, so a user signed in twice counts twice.
int RelaySim::signed_in_sessions() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sessions_.size());
}

void RelaySim::set_upload_failure(UploadFailure failure) {
    std::lock_guard lock(mutex_);
    options_.upload_failure = failure;
}

void RelaySim::set_status_fails(bool fails) {
    std::lock_guard lock(mutex_);
    options_.status_fails = fails;
}

void RelaySim::set_delay_ms(int ms) {
    std::lock_guard lock(mutex_);
    options_.delay_ms = ms;
}

void RelaySim::set_status_delay_ms(int ms) {
    std::lock_guard lock(mutex_);
    options_.status_delay_ms = ms;
}

void RelaySim::set_drop_connections(bool drop) {
    std::lock_guard lock(mutex_);
    options_.drop_connections = drop;
}

void RelaySim::set_fault(const std::string& route, RouteFault fault) {
    std::lock_guard lock(mutex_);
    options_.faults[route] = std::move(fault);
}

// The caller must hold mutex_. A count of 0 means no fault left, and a positive count is spent one
// per request: with count 2 the first two requests get the fault and the third gets none. A
// negative count is never decremented, so that fault applies to every request.
RouteFault RelaySim::take_fault(const std::string& route) {
    auto it = options_.faults.find(route);
    if (it == options_.faults.end() || it->second.count == 0) return {};
    if (it->second.count > 0) --it->second.count;
    return it->second;
}

void RelaySim::set_account(const std::string& name, const std::string& password) {
    std::lock_guard lock(mutex_);
    options_.accounts[name] = password;
}

// Each thread seeds its own generator once. Two 64-bit draws, each padded to 16 hex digits, give a
// 32-character token; setw is repeated because it resets after each insertion.
std::string RelaySim::new_token() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::ostringstream out;
    out << std::hex << std::setfill('0') << std::setw(16) << generator() << std::setw(16)
        << generator();
    return out.str();
}

std::string RelaySim::session_token(const httplib::Request& req) const {
    return cookie_value(req.get_header_value("Cookie"), session_cookie);
}

// Reads sessions_ without locking, so callers hold mutex_. Returns nullopt for a missing cookie or
// an unknown token, such as one erased by sign-out.
std::optional<std::string> RelaySim::session_user(const httplib::Request& req) const {
    std::string token = session_token(req);
    if (token.empty()) return std::nullopt;
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.user;
}

// The server library keeps sockets to itself: ours is found by the two port numbers.
int RelaySim::find_socket(const httplib::Request& req) const {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        if (ntohs(l->sin_port) == req.local_port && ntohs(p->sin_port) == req.remote_port) {
            return fd;
        }
    }
    return -1;
}

// Shut, so the client sees the connection end with no answer at all. A reset closes it
// with an empty linger instead; a fresh socket takes its descriptor, so the library's own
// close later cannot hit a descriptor reused meanwhile.
void RelaySim::drop_connection(const httplib::Request& req, bool reset) const {
    const int fd = find_socket(req);
    if (fd < 0) return;
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        const int stand_in = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (stand_in >= 0) {
            ::dup2(stand_in, fd);
            ::close(stand_in);
            return;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Holds the answer back until the client leaves or the server stops.
void RelaySim::stall(const httplib::Request& req) const {
    const int fd = find_socket(req);
    while (!stopping_ && fd >= 0) {
        char byte = 0;
        // A non-blocking peek: 0 means the client closed and an error other than EAGAIN ends the
        // wait. Otherwise, whether bytes are waiting or not, the loop checks again every 20 ms. A
        // missing socket (fd < 0) returns at once.
        const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Version and notice are inserted between the marker texts without HTML escaping.
std::string RelaySim::version_page() const {
    std::lock_guard lock(mutex_);
    return page("version", "[版本开始]" + options_.version + "[版本结束]\n[信息开始]" +
                               options_.notice + "[信息结束]");
}

std::string RelaySim::timeline_page() const {
    std::lock_guard lock(mutex_);
    std::string body =
        "<h1>时间线</h1>\n<p>" + std::to_string(posts_.size()) + " 条微博, 最新的在上面</p>\n";
    // Walks posts_ backwards so the newest post comes first.
    for (auto it = posts_.rbegin(); it != posts_.rend(); ++it) {
        const Post& post = *it;
        body += "<div class=\"post\" id=\"post-" + std::to_string(post.id) + "\">\n";
        body += "<div class=\"meta\">#" + std::to_string(post.id) + " " + html_escape(post.user) +
                " · " + format_time(post.when) + " · aid=" + html_escape(post.aid) + "</div>\n";
        body += "<div class=\"status\">" + html_escape(post.status) + "</div>\n";
        if (post.picture) {
            // A rendered picture links back to this server at "/" + imgurl, that is /pic/N.png,
            // while an address picture links straight to the stored address.
            std::string src = post.picture->kind == Picture::Kind::rendered ? "/" + post.imgurl
                                                                            : post.picture->address;
            std::string cls = post.picture->kind == Picture::Kind::rendered ? "long" : "address";
            body += "<div class=\"picture\"><img class=\"" + cls + "\" src=\"" + html_escape(src) +
                    "\" alt=\"" + html_escape(post.imgurl) + "\"></div>\n";
        } else if (!post.imgurl.empty()) {
            body +=
                "<div class=\"missing\">unknown picture " + html_escape(post.imgurl) + "</div>\n";
        }
        body += "</div>\n";
    }
    std::string style =
        "<style>body{font-family:\"WenQuanYi Micro Hei\",sans-serif;"
        "max-width:720px;margin:2em auto}.post{border:1px solid #ccc;border-radius:6px;"
        "padding:.8em;margin:.8em 0}.meta{color:#777;font-size:.85em}.status{margin:.4em 0;"
        "white-space:pre-wrap}img{max-width:100%;border:1px solid #eee}</style>";
    return page("时间线", body, style);
}

void RelaySim::install_routes() {
    // Version requests are recorded as exchanges with status 200 and signed_in false; the timeline
    // and image routes record nothing.
    server_->Get("/vexo_version.html", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            exchanges_.push_back(
                {req.method, req.target, req.body, req.get_header_value("Cookie"), false, 200});
        }
        res.set_content(version_page(), html_type);
    });
    server_->Get("/timeline", [this](const httplib::Request&, httplib::Response& res) {
        // Browsers reload the page every few seconds, so new posts show up on their own.
        res.set_header("Refresh", "5");
        res.set_content(timeline_page(), html_type);
    });
    server_->Get(R"(/pic/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
        // The reference is rebuilt from the matched digits, so "/pic/007.png" finds nothing:
        // stored references use plain to_string numbers.
        std::string reference = "pic/" + std::string(req.matches[1]) + ".png";
        std::optional<Picture> pic = picture(reference);
        if (!pic) {
            res.status = 404;
            return;
        }
        if (pic->kind == Picture::Kind::address) {
            res.set_redirect(pic->address);
            return;
        }
        // Rendered pictures are drawn again on every request; an empty result (no GUI application)
        // becomes 503.
        std::string png = render_text_png(pic->text);
        if (png.empty()) {
            res.status = 503;
            return;
        }
        res.set_content(png, "image/png");
    });
    server_->Get(R"(/sample/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
        // Only the first six digits are used, so stoi cannot overflow: "/sample/12345678.png"
        // draws sample 123456.
        std::string png = render_sample_png(std::stoi(std::string(req.matches[1]).substr(0, 6)));
        if (png.empty()) {
            res.status = 503;
            return;
        }
        res.set_content(png, "image/png");
    });
    server_->Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        handle_service(req, req.body, res);
    });
    // The library's own form reading stops at 8 KiB; reading the body here takes forms up
    // to form_size_limit.
    server_->Post("/", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read) {
        // Multipart uploads are refused with 415; only urlencoded forms are read.
        if (req.is_multipart_form_data()) {
            res.status = 415;
            return;
        }
        std::string body;
        bool too_large = false;
        // The callback stops the read by returning false once the next chunk would pass
        // form_size_limit; whole is false then, or when the read itself fails.
        const bool whole = read([&](const char* data, std::size_t size) {
            too_large = body.size() + size > form_size_limit;
            if (!too_large) body.append(data, size);
            return !too_large;
        });
        if (!whole) {
            // A declared length above the limit was already answered 413 by the library.
            if (too_large) res.status = 413;
            // A read that failed without passing the limit becomes 400. "Connection: close" is
            // sent because the unread rest of the body is still on the socket.
            if (res.status < 400) res.status = 400;
            res.set_header("Connection", "close");
            return;
        }
        handle_service(req, body, res);
    });
}

// Applies delays, the status delay, connection drops and faults in that order, then dispatches on
// method, c and m. Every path that answers records one Exchange. After the first delay the mutex
// is held to the end, except during the status wait and a stall.
void RelaySim::handle_service(const httplib::Request& req, const std::string& body,
                              httplib::Response& res) {
    int delay_ms = 0;
    bool drop = false;
    {
        std::lock_guard lock(mutex_);
        delay_ms = options_.delay_ms;
        drop = options_.drop_connections;
        // The per-route delay is keyed by the m parameter, not by the route_of name: with
        // --delay-ms 100 and --delay-route upload:300, "?c=upload&m=upload" waits 400 ms.
        const auto route = options_.route_delays_ms.find(req.get_param_value("m"));
        if (route != options_.route_delays_ms.end()) delay_ms += route->second;
    }
    // Sleeps without the mutex, so other requests keep being served meanwhile.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

    std::unique_lock lock(mutex_);
    if (options_.status_delay_ms > 0 && req.get_param_value("c") == "upload" &&
        req.get_param_value("m") == "upload") {
        // The whole request has arrived; the answer is what takes its time.
        stopped_signal_.wait_for(lock, std::chrono::milliseconds(options_.status_delay_ms),
                                 [this] { return stopped_; });
    }
    // Status 0 stays in the record for drops and stall, reset or close faults, which send no
    // answer.
    Exchange exchange{req.method, req.target, body, req.get_header_value("Cookie"), false, 0};
    std::optional<std::string> user = session_user(req);
    exchange.signed_in = user.has_value();
    // Dropping hits every service request before faults or routing; the 500 is never seen because
    // the socket is already shut.
    if (drop) {
        exchanges_.push_back(exchange);
        drop_connection(req);
        res.status = 500;
        return;
    }

    const std::string c = req.get_param_value("c");
    const std::string m = req.get_param_value("m");
    // A fault takes the request before the service does anything with it.
    const RouteFault fault = take_fault(route_of(req.method, c, m, req.target));
    if (fault.kind != RouteFault::Kind::none) {
        // A busy fault answers at once with its status, an optional Retry-After copied verbatim
        // and a JSON body.
        if (fault.kind == RouteFault::Kind::busy) {
            exchange.status = fault.status;
            exchanges_.push_back(exchange);
            res.status = fault.status;
            if (fault.retry_after) res.set_header("Retry-After", *fault.retry_after);
            res.set_content("{\"code\":\"busy\",\"error\":\"try again later\"}",
                            "application/json");
            return;
        }
        exchanges_.push_back(exchange);
        // Unlocking first lets other requests proceed while this one stalls or has its connection
        // cut.
        lock.unlock();
        if (fault.kind == RouteFault::Kind::stall) stall(req);
        drop_connection(req, fault.kind == RouteFault::Kind::reset);
        res.status = 500;
        return;
    }
    const auto form = parse_form(body);
    // Records the exchange with the final status; every answer from here on goes through it.
    auto finish = [&](int status) {
        res.status = status;
        exchange.status = status;
        exchanges_.push_back(exchange);
    };

    // Signing out always answers 200, erasing the session if the cookie named one and expiring the
    // cookie with Max-Age=0.
    if (req.method == "GET" && c == "login" && m == "index_logout") {
        std::string token = session_token(req);
        if (!token.empty()) sessions_.erase(token);
        res.set_header("Set-Cookie", std::string(session_cookie) + "=; Path=/; Max-Age=0");
        res.set_content(page("退出", "<p>你已退出。</p><p><a href=\"/\">首页</a></p>"), html_type);
        finish(200);
        return;
    }
    if (req.method == "POST" && c == "login" && m == "index_login") {
        // Form values arrive as percent-decoded code page 936 bytes and are converted so they
        // compare with the UTF-8 account names and passwords.
        std::string name = cp936_to_utf8(field(form, "username"));
        std::string password = cp936_to_utf8(field(form, "password"));
        auto account = options_.accounts.find(name);
        // A wrong action, an unknown name or a wrong password still answers 200 with an error
        // page, so the client must read the page to learn the result.
        if (field(form, "action") != "submit" || account == options_.accounts.end() ||
            account->second != password) {
            res.set_content(page("登录", "<p>用户名或密码错误。</p>"), html_type);
            finish(200);
            return;
        }
        std::string token = new_token();
        // The mere presence of cookietime makes the session persistent; its value is copied
        // unchecked into Max-Age.
        bool persistent = has_field(form, "cookietime");
        sessions_[token] = Session{name, persistent};
        std::string cookie = std::string(session_cookie) + "=" + token + "; Path=/; HttpOnly";
        if (persistent) cookie += "; Max-Age=" + field(form, "cookietime");
        res.set_header("Set-Cookie", cookie);
        res.set_content(page("登录", "<p>登录成功。</p><p><a href=\"/\">首页</a></p>"), html_type);
        finish(200);
        return;
    }
    // Only the bare "/" is the home page; any other GET falls through to 404 below.
    if (req.method == "GET" && req.target == "/") {
        std::string body;
        if (user) {
            body = "<p>欢迎你, " + html_escape(*user) +
                   "</p>\n<p><a href=\"/timeline\">时间线</a> | "
                   "<a href=\"/?c=login&amp;m=index_logout\">退出登录</a></p>";
        } else {
            body =
                "<p>请先登录。</p>\n<form method=\"post\" action=\"/?c=login&amp;m=index_login\">"
                "<input type=\"hidden\" name=\"action\" value=\"submit\">"
                "<input name=\"username\"> <input name=\"password\" type=\"password\"> "
                "<button>登录</button></form>";
        }
        res.set_content(page("微博同步", body), html_type);
        finish(200);
        return;
    }

    const bool upload_by_address = c == "ajax" && m == "upload_url_img";
    const bool render_long = c == "ajax" && m == "upload_changweibo";
    const bool publish = c == "upload" && m == "upload";
    // Only POSTs to the three upload routes go on; any other method or c/m pair gets 404.
    if (req.method != "POST" || !(upload_by_address || render_long || publish)) {
        finish(404);
        return;
    }
    // Being signed in is checked before the upload failure modes, so those modes are seen only by
    // signed-in clients.
    if (!user) {
        res.set_content("{\"code\":\"403\",\"error\":\"not signed in\"}", "application/json");
        finish(403);
        return;
    }

    if (upload_by_address || render_long) {
        // An error failure answers 500 with no body. A no_markers failure answers 200 with JSON
        // that lacks the A00006 code.
        if (options_.upload_failure == UploadFailure::error) {
            finish(500);
            return;
        }
        if (options_.upload_failure == UploadFailure::no_markers) {
            res.set_content("{\"code\":\"1\",\"error\":\"upload failed\"}", "application/json");
            finish(200);
            return;
        }
        Picture pic;
        if (upload_by_address) {
            pic.kind = Picture::Kind::address;
            pic.address = field(form, "img_url");
        } else {
            pic.kind = Picture::Kind::rendered;
            pic.text = field(form, "content");
        }
        // The reference "pic/N.png" is both the pictures_ key and the msg returned to the client,
        // and a later publish looks its imgurl up by it.
        int number = next_picture_++;
        std::string reference = "pic/" + std::to_string(number) + ".png";
        // With a data directory set, rendered pictures are also written there as N.png; address
        // pictures never are.
        if (pic.kind == Picture::Kind::rendered && !options_.data_dir.empty()) {
            std::string png = render_text_png(pic.text);
            std::ofstream out(options_.data_dir + "/" + std::to_string(number) + ".png",
                              std::ios::binary);
            out << png;
        }
        pictures_[reference] = pic;
        res.set_content("{\"code\":\"A00006\",\"msg\":\"" + reference + "\", \"name\":\"" +
                            std::to_string(number) + ".png\"}",
                        "application/json");
        finish(200);
        return;
    }

    // publish
    if (options_.status_fails) {
        res.set_content("{\"code\":\"500\",\"error\":\"service busy\"}", "application/json");
        finish(500);
        return;
    }
    Post post;
    post.id = next_post_++;
    post.user = *user;
    post.status = field(form, "status");
    post.imgurl = field(form, "imgurl");
    post.aid = field(form, "aid");
    post.sendtime = field(form, "sendtime");
    post.when = std::chrono::system_clock::now();
    // The picture is attached only if imgurl names a stored reference; otherwise the timeline
    // shows it as an unknown picture.
    if (auto it = pictures_.find(post.imgurl); it != pictures_.end()) post.picture = it->second;
    posts_.push_back(post);
    res.set_content("{\"code\":\"A00006\",\"msg\":\"发布成功\"}",
                    "application/json; charset=utf-8");
    finish(200);
}

}  // namespace pushdesk::relaysim
