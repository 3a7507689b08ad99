// Shared pieces of the window tests: a loopback page server, a closed port, a recorder that
// answers notice boxes, and a window configuration on a temporary folder.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QByteArray>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/notice_box.h"

namespace pushdesk::test {

// A port on 127.0.0.1 where nothing listens: connections are refused at once.
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Serves /vexo_version.html with whatever body and content type the test sets.
class PageServer {
  public:
    PageServer() {
        server_.Get("/vexo_version.html", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (hits_++ == 0) first_hit_ = std::chrono::steady_clock::now();
            res.set_content(body_, content_type_.c_str());
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    void serve(std::string body, std::string content_type = "text/html") {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = std::move(body);
        content_type_ = std::move(content_type);
    }
    int hits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hits_;
    }
    std::chrono::steady_clock::time_point first_hit() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_hit_;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::string body_;
    std::string content_type_ = "text/html";
    int hits_ = 0;
    std::chrono::steady_clock::time_point first_hit_;
    int port_ = 0;
};

// What one notice box looked like when it was open.
struct SeenNotice {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QWidget* owner = nullptr;
    bool modal = false;
};

// Answers every notice box: records it, then presses `press` (the default button when
// `press` is NoButton).
class NoticeRecorder {
  public:
    explicit NoticeRecorder(QMessageBox::StandardButton press = QMessageBox::NoButton)
        : press_(press) {
        set_notice_box_answer([this](QMessageBox& box) {
            SeenNotice seen;
            seen.title = box.windowTitle();
            seen.text = box.text();
            seen.icon = box.icon();
            seen.buttons = box.standardButtons();
            seen.default_button = box.standardButton(box.defaultButton());
            seen.owner = box.parentWidget();
            seen.modal = box.isModal() && box.isVisible();
            this->seen.push_back(seen);
            QAbstractButton* button =
                press_ == QMessageBox::NoButton ? box.defaultButton() : box.button(press_);
            if (button == nullptr) button = box.buttons().front();
            button->click();
        });
    }
    ~NoticeRecorder() { set_notice_box_answer({}); }
    NoticeRecorder(const NoticeRecorder&) = delete;
    NoticeRecorder& operator=(const NoticeRecorder&) = delete;

    std::vector<SeenNotice> seen;

  private:
    QMessageBox::StandardButton press_;
};

// A window configuration whose folder is `dir`, whose version host refuses connections
// and whose desktop has a notification area.
inline AppConfig test_config(const QTemporaryDir& dir) {
    AppConfig config;
    config.maker_web_address = "http://127.0.0.1:9/maker/";
    config.version_page_host = "127.0.0.1:" + std::to_string(closed_port());
    config.service_host = config.version_page_host;
    config.program_dir = dir.path().toStdString();
    config.tray_available = true;
    return config;
}

// Keeps the sealing key (and any cookie file, journal and run lock) of a test run in a
// folder of its own.
inline void use_private_config_home(const QTemporaryDir& dir) {
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
}

}  // namespace pushdesk::test
