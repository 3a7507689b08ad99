// A local relay service: sign-in with session cookies, picture uploads, long-post
// rendering, status publishing and a timeline to watch the result, plus switches that make
// it misbehave on purpose. Texts here are UTF-8 (the service side speaks the web's charset).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pushdesk::relaysim {

// A long post of some thousand characters is a form of tens of kilobytes; the service
// takes forms up to this size and answers 413 above it.
inline constexpr std::size_t form_size_limit = 4u << 20;
// Each open connection holds a worker while it sends its request, so enough of them serve
// ordinary clients while a score of slow ones stay connected.
inline constexpr std::size_t worker_threads = 64;

enum class UploadFailure {
    none,        // answers carry "msg":"<reference>", "name":"..."
    error,       // HTTP 500 with an empty body
    no_markers,  // HTTP 200 with an answer lacking the reference markers
};

// A fault for the requests of one route, to rehearse what a client does when the service
// is busy or goes silent. Routes: "logout", "login", "home", "picture" (upload by address),
// "long" (long-post rendering), "status" (publishing).
struct RouteFault {
    enum class Kind {
        none,
        busy,   // answered with `status` (429 or 503) and `retry_after`, nothing done
        stall,  // read, then no answer until the client gives up or the server stops
        reset,  // read, then the connection is reset
        close,  // read, then the connection is closed without an answer
    };
    RouteFault() = default;
    RouteFault(Kind k, int n = -1, int answer = 429, std::optional<std::string> after = {})
        : kind(k), count(n), status(answer), retry_after(std::move(after)) {}
    Kind kind = Kind::none;
    int count = -1;                          // requests it applies to; -1: every one
    int status = 429;                        // for busy
    std::optional<std::string> retry_after;  // for busy: the Retry-After value, if any
};
// The route a service request belongs to; "" for none of them.
std::string route_of(std::string_view method, std::string_view c, std::string_view m,
                     std::string_view target);
// "ROUTE:KIND[:COUNT[:RETRY_AFTER]]" with KIND busy, unavailable (503), stall, reset or
// close, e.g. "status:busy:2:30"; RETRY_AFTER is the rest of the text (a date too).
// nullopt when it does not parse.
std::optional<std::pair<std::string, RouteFault>> parse_fault(std::string_view text);

struct Options {
    std::string bind_host = "127.0.0.1";
    int port = 8360;  // 0 picks a free port
    std::string version = "1.0";
    std::string notice;
    std::map<std::string, std::string> accounts;  // user name -> password, UTF-8
    std::string data_dir;                         // rendered pictures are also saved here
    UploadFailure upload_failure = UploadFailure::none;
    bool status_fails = false;      // the status endpoint answers 500 and publishes nothing
    int delay_ms = 0;               // every service answer waits this long first
    int status_delay_ms = 0;        // the status endpoint waits this long more (a slow route)
    bool drop_connections = false;  // service exchanges are cut without any answer
    std::map<std::string, RouteFault> faults;  // by route
    // Service answers to these routes (the "m" parameter, e.g. "index_logout") wait this
    // many milliseconds more, so one step of an exchange can be made slow on its own.
    std::map<std::string, int> route_delays_ms;
};

// One request as it arrived, in arrival order.
struct Exchange {
    std::string method;  // "GET" / "POST"
    std::string target;  // request target exactly as sent, e.g. "/?c=ajax&m=upload_url_img"
    std::string body;    // raw body bytes
    std::string cookie;  // the Cookie header, "" when none
    bool signed_in = false;
    int status = 0;  // HTTP status answered; 0 when the connection was dropped
};

struct Picture {
    enum class Kind { address, rendered } kind = Kind::address;
    std::string address;  // for pictures fetched by address
    std::string text;     // for rendered long posts (UTF-8, lines split by CR LF)
};

// One published status, decoded to UTF-8.
struct Post {
    int id = 0;
    std::string user;
    std::string status;
    std::string imgurl;
    std::string aid;
    std::string sendtime;
    std::optional<Picture> picture;  // what the reference pointed at, when it was known
    std::chrono::system_clock::time_point when;
};

// Form field pieces: name and value split at the first "=", values percent-decoded ("+"
// is a space) but left in their original bytes otherwise.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);
std::string percent_decode(std::string_view text);

// Accounts from lines "name:password" (UTF-8, "#" starts a comment); false when the file
// cannot be read.
bool load_accounts(const std::string& path, std::map<std::string, std::string>& accounts);

// A PNG of a long post's text; needs a QGuiApplication (offscreen is enough).
std::string render_text_png(const std::string& utf8_text);
// A PNG sample picture for demo workbooks: a coloured card with its number.
std::string render_sample_png(int number);

class RelaySim {
  public:
    explicit RelaySim(Options options);
    ~RelaySim();
    RelaySim(const RelaySim&) = delete;
    RelaySim& operator=(const RelaySim&) = delete;

    // Binds and serves on a background thread; returns the bound port or 0 on failure.
    int start();
    void stop();
    int port() const { return port_; }
    std::string host() const;  // "127.0.0.1:<port>"

    std::vector<Exchange> exchanges() const;
    // Only the service exchanges ("/" with or without a query), leaving out the version
    // page, the timeline and pictures.
    std::vector<Exchange> service_exchanges() const;
    void clear_exchanges();
    std::vector<Post> posts() const;  // oldest first
    std::optional<Picture> picture(const std::string& reference) const;
    int signed_in_sessions() const;

    void set_upload_failure(UploadFailure failure);
    void set_status_fails(bool fails);
    void set_delay_ms(int ms);
    void set_status_delay_ms(int ms);
    void set_drop_connections(bool drop);
    void set_account(const std::string& name, const std::string& password);
    void set_fault(const std::string& route, RouteFault fault);

    // The pages as the server answers them (UTF-8 HTML).
    std::string version_page() const;
    std::string timeline_page() const;

  private:
    struct Session {
        std::string user;
        bool persistent = false;
    };

    void install_routes();
    void handle_service(const httplib::Request& req, const std::string& body,
                        httplib::Response& res);
    std::optional<std::string> session_user(const httplib::Request& req) const;
    std::string session_token(const httplib::Request& req) const;
    int find_socket(const httplib::Request& req) const;
    void drop_connection(const httplib::Request& req, bool reset = false) const;
    void stall(const httplib::Request& req) const;
    // Takes one use of the route's fault; Kind::none when it has none left.
    RouteFault take_fault(const std::string& route);
    std::string new_token();

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};  // ends stalled answers

    mutable std::mutex mutex_;
    std::condition_variable stopped_signal_;  // ends the slow status answers when the server stops
    bool stopped_ = false;
    std::vector<Exchange> exchanges_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, Picture> pictures_;
    std::vector<Post> posts_;
    int next_picture_ = 1;
    int next_post_ = 1;
};

}  // namespace pushdesk::relaysim
