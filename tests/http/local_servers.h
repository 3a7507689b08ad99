// Servers on 127.0.0.1 for the request engine's tests: a raw-socket server that records
// each request and answers with whatever bytes a test scripts, a forwarding HTTP proxy,
// and cpp-httplib for ordinary answers. All pick a free port and stop on destruction.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pushdesk::testing {

struct RecordedRequest {
    std::string head;  // request line and header lines, up to and including the blank line
    std::string body;
    std::string raw;  // every byte received (a TLS hello shows here)

    std::string request_line() const;
    // Header lines in order, without the request line.
    std::vector<std::string> header_lines() const;
    // Values of every header with this name (ASCII case ignored), in order.
    std::vector<std::string> values(const std::string& name) const;
};

class RawServer {
  public:
    // Called once per connection after its request is read; writes the answer with
    // send(). The connection is closed when it returns.
    using Handler = std::function<void(RawServer&, int fd, const RecordedRequest&)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

    // Sends all bytes; false when the peer is gone.
    static bool send(int fd, std::string_view bytes);
    // Sleeps in small steps; false when the server is stopping.
    bool pause(std::chrono::milliseconds duration) const;

  private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

// Answers with a complete HTTP/1.1 response that closes the connection.
std::string http_answer(const std::string& status_line, const std::string& header_lines,
                        const std::string& body);

// A handler that always sends the same bytes.
RawServer::Handler fixed_answer(std::string bytes);

// An HTTP proxy: takes absolute-form requests, forwards them to the origin and relays the
// answer. Every request it got is recorded by its RawServer.
class ForwardingProxy {
  public:
    ForwardingProxy();
    int port() const { return server_.port(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

  private:
    RawServer server_;
};

// cpp-httplib on a free port, serving until destruction.
class HttpServer {
  public:
    explicit HttpServer(const std::function<void(httplib::Server&)>& routes,
                        std::unique_ptr<httplib::Server> server = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

  private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace pushdesk::testing
