#include "http/cookie_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/web_request.h"

namespace pushdesk::detail {

namespace {

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr std::string_view file_heading = "# Netscape HTTP Cookie File\n";

std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
    share_locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) {
    share_locks.at(static_cast<std::size_t>(data)).unlock();
}

std::filesystem::path default_store_path() {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            if (const passwd* pw = getpwuid(getuid()); pw != nullptr) home = pw->pw_dir;
        }
        if (home == nullptr || home[0] == '\0') return {};
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "pushdesk" / "cookies.txt";
}

// Netscape cookie line: domain, subdomains, path, secure, expiry, name, value.
std::optional<long long> expiry_of(std::string_view line) {
    std::size_t field_start = 0;
    for (int field = 0; field < 4; ++field) {
        const std::size_t tab = line.find('\t', field_start);
        if (tab == std::string_view::npos) return std::nullopt;
        field_start = tab + 1;
    }
    const std::size_t tab = line.find('\t', field_start);
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string digits(line.substr(field_start, tab - field_start));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

bool write_atomically(const std::filesystem::path& path, const std::string& content) {
    std::error_code error;
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) return false;
        ::chmod(folder.c_str(), 0700);
    }
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

class CookieStore {
  public:
    bool attach(CURL* easy) {
        const std::lock_guard guard(mutex_);
        if (!share_ && !open()) return false;
        curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file
        return true;
    }

    void save(CURL* easy) {
        const std::lock_guard guard(mutex_);
        if (!share_ || path_.empty()) return;
        std::string content = persistent_cookies(easy);
        if (content == saved_) return;
        if (write_atomically(path_, content)) saved_ = std::move(content);
    }

    void reset(std::optional<std::filesystem::path> path) {
        const std::lock_guard guard(mutex_);
        share_.reset();
        saved_.clear();
        path_chosen_ = path.has_value();
        path_ = path.value_or(std::filesystem::path());
    }

    std::filesystem::path path() {
        const std::lock_guard guard(mutex_);
        return chosen_path();
    }

  private:
    std::filesystem::path chosen_path() {
        if (!path_chosen_) {
            path_ = default_store_path();
            path_chosen_ = true;
        }
        return path_;
    }

    bool open() {
        ShareHandle share(curl_share_init());
        if (!share) return false;
        curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, lock_share);
        curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, unlock_share);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        share_ = std::move(share);
        chosen_path();
        load();
        return true;
    }

    void load() {
        const EasyHandle loader(curl_easy_init());
        if (!loader) return;
        curl_easy_setopt(loader.get(), CURLOPT_SHARE, share_.get());
        curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, "");
        if (!path_.empty()) {
            std::ifstream in(path_, std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty() || (line[0] == '#' && !line.starts_with("#HttpOnly_"))) continue;
                if (!expiry_of(line)) continue;
                curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, line.c_str());
            }
        }
        saved_ = persistent_cookies(loader.get());
    }

    // The file's content for what the store holds now: unexpired cookies with an expiry,
    // in a stable order so an unchanged store is never rewritten.
    static std::string persistent_cookies(CURL* easy) {
        curl_slist* raw = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
        const Slist list(raw);
        const long long now = static_cast<long long>(std::time(nullptr));
        std::vector<std::string> lines;
        for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
            const std::string_view line(item->data);
            const auto expiry = expiry_of(line);
            if (expiry && *expiry != 0 && *expiry > now) lines.emplace_back(line);
        }
        if (lines.empty()) return {};
        std::sort(lines.begin(), lines.end());
        std::string content(file_heading);
        for (const std::string& line : lines) {
            content += line;
            content += '\n';
        }
        return content;
    }

    std::mutex mutex_;
    ShareHandle share_;
    bool path_chosen_ = false;
    std::filesystem::path path_;
    std::string saved_;  // what the file holds (as far as this process knows)
};

CookieStore& store() {
    static CookieStore instance;
    return instance;
}

}  // namespace

void ensure_curl_ready() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool attach_cookie_store(CURL* easy) {
    return store().attach(easy);
}

void save_cookie_store(CURL* easy) {
    store().save(easy);
}

void reset_cookie_store(std::optional<std::filesystem::path> path) {
    store().reset(std::move(path));
}

std::filesystem::path current_cookie_store_path() {
    return store().path();
}

}  // namespace pushdesk::detail

namespace pushdesk {

void set_cookie_store_path(std::optional<std::filesystem::path> path) {
    detail::reset_cookie_store(std::move(path));
}

std::filesystem::path cookie_store_path() {
    return detail::current_cookie_store_path();
}

}  // namespace pushdesk
