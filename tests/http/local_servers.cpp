#include "local_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace pushdesk::testing {

namespace {

// Lowercases ASCII letters only and passes other bytes through unchanged, so header names match
// ignoring ASCII case and nothing more.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Returns a listening socket that the caller must close, and writes its kernel-chosen port into
// port. On failure the socket is closed before the throw.
int listen_on_free_port(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for any free port, and getsockname below reads back which one it
    // gave.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Reads one request: the head up to the blank line and a Content-Length body. Gives up
// after a short quiet spell, so bytes that are no HTTP (a TLS hello) are still recorded.
RecordedRequest read_request(int fd) {
    // The loop stops when the whole request is in, after 500 ms with no bytes, or when the peer
    // closes or recv fails. For example, a blank line found at offset 40 with Content-Length 5
    // makes wanted 40 + 4 + 5 = 49 bytes.
    RecordedRequest request;
    std::size_t head_end = std::string::npos;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    for (;;) {
        // This is checked before polling so that a request already complete does not wait out the
        // 500 ms.
        if (head_end != std::string::npos && request.raw.size() >= wanted) break;
        pollfd poller{fd, POLLIN, 0};
        if (::poll(&poller, 1, 500) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.raw.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            head_end = request.raw.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                request.head = request.raw.substr(0, head_end + 4);
                std::size_t length = 0;
                // values() parses request.head, so head must be set first. With several
                // Content-Length headers the last one wins, and with none the body length is 0.
                for (const std::string& value : request.values("Content-Length")) {
                    length = std::stoul(value);
                }
                wanted = head_end + 4 + length;
            }
        }
    }
    // The body is everything after the head, so bytes past Content-Length that arrived in the same
    // recv stay in it. Without a blank line, head and body stay empty and only raw holds the
    // bytes.
    if (head_end != std::string::npos) request.body = request.raw.substr(head_end + 4);
    return request;
}

}  // namespace

std::string RecordedRequest::request_line() const {
    return head.substr(0, head.find("\r\n"));
}

// Walks from the CRLF that ends the request line, taking the text between successive CRLFs and
// stopping at the blank line. For GET / HTTP/1.1\r\nA: 1\r\n\r\n, at is 14 and next 20 gives A: 1;
// then next 22 equals at + 2 and the walk ends.
std::vector<std::string> RecordedRequest::header_lines() const {
    std::vector<std::string> lines;
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const std::size_t next = head.find("\r\n", at + 2);
        if (next == std::string::npos || next == at + 2) break;
        lines.push_back(head.substr(at + 2, next - at - 2));
        at = next;
    }
    return lines;
}

std::vector<std::string> RecordedRequest::values(const std::string& name) const {
    std::vector<std::string> found;
    // The colon is part of the match, so a header named Content-Length-Extra never matches
    // Content-Length.
    const std::string wanted = lower(name) + ":";
    for (const std::string& line : header_lines()) {
        if (lower(line.substr(0, wanted.size())) != wanted) continue;
        std::string value = line.substr(wanted.size());
        // Only leading spaces are removed. A value of spaces alone becomes empty, because erase(0,
        // npos) clears it.
        value.erase(0, value.find_first_not_of(' '));
        found.push_back(value);
    }
    return found;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    // port_ is set before the thread starts, so url() and port() work as soon as the constructor
    // returns.
    listener_ = listen_on_free_port(port_);
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    // Setting stopping_ ends serve() within one 50 ms poll and makes a handler's pause() return
    // early. Joining before close keeps serve() from polling a closed listener.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> RawServer::requests() const {
    // Copied under the lock because the serve thread can append to requests_ at any time.
    const std::lock_guard guard(mutex_);
    return requests_;
}

std::size_t RawServer::request_count() const {
    const std::lock_guard guard(mutex_);
    return requests_.size();
}

bool RawServer::send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may write only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE for the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawServer::pause(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    // Waking every 10 ms lets the destructor's join go through soon after stopping_ is set,
    // instead of waiting out, say, a pause(20s).
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping_;
}

void RawServer::serve() {
    while (!stopping_) {
        pollfd poller{listener_, POLLIN, 0};
        if (::poll(&poller, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The next accept waits until this handler returns. The request is recorded before the
        // handler runs, so request_count() already includes it while the handler is still
        // answering.
        RecordedRequest request = read_request(fd);
        {
            const std::lock_guard guard(mutex_);
            requests_.push_back(request);
        }
        handler_(*this, fd, request);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

std::string http_answer(const std::string& status_line, const std::string& header_lines,
                        const std::string& body) {
    // header_lines must be empty or end every line with CRLF. For example, ("HTTP/1.1 200 OK", "",
    // "ok") gives the status line, Content-Length: 2, Connection: close, a blank line and then ok.
    return status_line + "\r\n" + header_lines + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

RawServer::Handler fixed_answer(std::string bytes) {
    // The bytes are moved into the handler once and sent on every connection; whether send
    // succeeded is ignored.
    return [bytes = std::move(bytes)](RawServer&, int fd, const RecordedRequest&) {
        RawServer::send(fd, bytes);
    };
}

ForwardingProxy::ForwardingProxy()
    : server_([](RawServer&, int fd, const RecordedRequest& request) {
          // "GET http://host:port/path HTTP/1.1" -> "GET /path HTTP/1.1" to host:port.
          const std::string line = request.request_line();
          const std::size_t first_space = line.find(' ');
          const std::size_t last_space = line.rfind(' ');
          const std::string target = line.substr(first_space + 1, last_space - first_space - 1);
          if (target.rfind("http://", 0) != 0) {
              RawServer::send(fd, http_answer("HTTP/1.1 400 Bad Request", "", "absolute form"));
              return;
          }
          const std::size_t host_start = 7;
          const std::size_t path_start = target.find('/', host_start);
          // With no slash, path_start is npos, so the authority runs to the end of the target and
          // the path becomes /.
          const std::string authority = target.substr(host_start, path_start - host_start);
          const std::string path =
              path_start == std::string::npos ? "/" : target.substr(path_start);
          const std::size_t colon = authority.rfind(':');
          // Only the port is taken from the authority, with 80 when none is given. The host name
          // is ignored and the connection always goes to 127.0.0.1.
          const int port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));

          const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          address.sin_port = htons(static_cast<std::uint16_t>(port));
          if (::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
              ::close(origin);
              RawServer::send(fd, http_answer("HTTP/1.1 502 Bad Gateway", "", ""));
              return;
          }
          // Rebuilds the request line in origin form, always as HTTP/1.1, then copies the header
          // lines and the blank line unchanged, skipping the old request line and its CRLF.
          std::string forwarded = line.substr(0, first_space) + " " + path + " HTTP/1.1\r\n";
          forwarded += request.head.substr(line.size() + 2);
          forwarded += request.body;
          RawServer::send(origin, forwarded);
          ::shutdown(origin, SHUT_WR);
          // Shutting the write half above marks the end of the request for the origin. The loop
          // then relays the answer until the origin closes, fails or stays silent for 2 s.
          char buffer[4096];
          for (;;) {
              pollfd poller{origin, POLLIN, 0};
              if (::poll(&poller, 1, 2000) <= 0) break;
              const ssize_t n = ::recv(origin, buffer, sizeof buffer, 0);
              if (n <= 0) break;
              RawServer::send(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
          }
          ::close(origin);
      }) {}

HttpServer::HttpServer(const std::function<void(httplib::Server&)>& routes,
                       std::unique_ptr<httplib::Server> server)
    : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {
    // Routes are registered before binding. A server passed in is used as it comes; otherwise a
    // default httplib::Server is made.
    routes(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("httplib bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    // Ending the listen loop first is what lets the join return.
    server_->stop();
    thread_.join();
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int closed_port() {
    // Binds a free port and closes it at once, so when this returns nothing is listening there.
    int port = 0;
    const int fd = listen_on_free_port(port);
    ::close(fd);
    return port;
}

}  // namespace pushdesk::testing
