#include "http/cookie_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/curl_handles.h"
#include "http/redirect_policy.h"
#include "http/web_request.h"
#include "text/text_rules.h"

namespace pushdesk::detail {

namespace {

constexpr std::string_view file_heading = "# Netscape HTTP Cookie File\n";
constexpr std::string_view http_only_prefix = "#HttpOnly_";

std::atomic<std::size_t> per_host_limit{CookieLimits{}.per_host};
std::atomic<std::size_t> total_limit{CookieLimits{}.total};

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
struct CookieLine {
    std::string host;  // the domain, lower-case, without a leading dot
    bool subdomains = false;
    std::string key;  // what names one cookie: host, subdomains, path and name
    long long expiry = 0;
};

std::optional<CookieLine> parse_cookie_line(std::string_view line) {
    if (line.starts_with(http_only_prefix)) line.remove_prefix(http_only_prefix.size());
    std::string_view fields[6];
    std::size_t start = 0;
    for (std::string_view& field : fields) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) return std::nullopt;
        field = line.substr(start, tab - start);
        start = tab + 1;
    }
    const std::string_view expiry = fields[4];
    if (expiry.empty() || expiry.size() > 18 ||
        expiry.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    CookieLine cookie;
    std::string_view domain = fields[0];
    if (domain.starts_with('.')) domain.remove_prefix(1);
    cookie.host = lower_ascii(domain);
    cookie.subdomains = fields[1] == "TRUE";
    cookie.key = cookie.host;
    for (const std::string_view part : {fields[1], fields[2], fields[5]}) {
        cookie.key += '\t';
        cookie.key += part;
    }
    cookie.expiry = std::strtoll(std::string(expiry).c_str(), nullptr, 10);
    return cookie;
}

bool expired(const CookieLine& cookie, long long now) {
    return cookie.expiry != 0 && cookie.expiry <= now;
}

// The same line with an expiry in the past: libcurl replaces the cookie with it and
// drops it as expired.
std::string expiring_line(std::string_view line) {
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) start = line.find('\t', start) + 1;
    const std::size_t end = line.find('\t', start);
    return std::string(line.substr(0, start)) + "1" + std::string(line.substr(end));
}

bool sent_to(const CookieLine& cookie, std::string_view host) {
    if (host == cookie.host) return true;
    return cookie.subdomains && host.size() > cookie.host.size() && host.ends_with(cookie.host) &&
           host[host.size() - cookie.host.size() - 1] == '.';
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
        if (!share_) return;
        char* last_url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &last_url);
        const std::optional<Origin> origin =
            last_url != nullptr ? origin_of(last_url) : std::nullopt;
        keep_within_limits(easy, origin ? origin->host : std::string());
        if (path_.empty()) return;
        std::string content = persistent_cookies(easy);
        if (content == saved_) return;
        if (write_atomically(path_, content)) saved_ = std::move(content);
    }

    void reset(std::optional<std::filesystem::path> path) {
        const std::lock_guard guard(mutex_);
        share_.reset();
        saved_.reset();
        uses_.clear();
        path_chosen_ = path.has_value();
        path_ = path.value_or(std::filesystem::path());
    }

    std::filesystem::path path() {
        const std::lock_guard guard(mutex_);
        return chosen_path();
    }

  private:
    struct Use {
        std::string line;    // as libcurl lists it: a new line means the cookie was set anew
        std::uint64_t tick;  // when it was last set or sent
    };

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

    // One pass over the file and one hand-over per kept cookie: libcurl's own adding
    // searches the whole host for every line, which is quadratic on a planted file. A
    // later line wins over an earlier one of the same cookie and counts as more recent.
    void load() {
        const EasyHandle loader(curl_easy_init());
        if (!loader) return;
        curl_easy_setopt(loader.get(), CURLOPT_SHARE, share_.get());
        curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, "");
        bool tidy = true;  // the file holds exactly what is kept, so it need not be rewritten
        std::vector<std::string> lines;
        std::vector<CookieLine> cookies;
        std::unordered_map<std::string, std::size_t> latest;  // key -> index in `lines`
        if (!path_.empty()) {
            std::ifstream in(path_, std::ios::binary);
            const long long now = static_cast<long long>(std::time(nullptr));
            std::size_t read = 0;
            std::string line;
            while (std::getline(in, line)) {
                read += line.size() + 1;
                if (read > limits::cookie_file_bytes) {
                    tidy = false;
                    break;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty() || (line[0] == '#' && !line.starts_with(http_only_prefix))) {
                    continue;
                }
                std::optional<CookieLine> cookie = parse_cookie_line(line);
                if (!cookie || expired(*cookie, now)) {
                    tidy = false;
                    continue;
                }
                const auto [at, fresh] = latest.try_emplace(cookie->key, lines.size());
                if (!fresh) {
                    lines[at->second].clear();  // superseded
                    at->second = lines.size();
                    tidy = false;
                }
                lines.push_back(std::move(line));
                cookies.push_back(std::move(*cookie));
            }
        }
        // The most recent first until a bound is reached, then handed over in file order.
        std::vector<bool> kept(lines.size(), false);
        std::unordered_map<std::string, std::size_t> per_host;
        std::size_t total = 0;
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (lines[i].empty()) continue;
            std::size_t& count = per_host[cookies[i].host];
            if (count >= per_host_limit || total >= total_limit) {
                tidy = false;
                continue;
            }
            ++count;
            ++total;
            kept[i] = true;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!kept[i]) continue;
            curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, lines[i].c_str());
        }
        std::string content = persistent_cookies(loader.get());
        if (tidy) saved_ = std::move(content);
        // What libcurl lists now, in file order for recency.
        note_uses(loader.get(), latest, lines);
    }

    void note_uses(CURL* easy, const std::unordered_map<std::string, std::size_t>& order,
                   const std::vector<std::string>& lines) {
        uses_.clear();
        std::vector<std::pair<std::size_t, std::string>> listed;
        for_each_cookie(easy, [&](std::string_view line, const CookieLine& cookie) {
            const auto at = order.find(cookie.key);
            listed.emplace_back(at != order.end() ? at->second : lines.size(), std::string(line));
        });
        std::sort(listed.begin(), listed.end());
        for (auto& [position, line] : listed) {
            const std::optional<CookieLine> cookie = parse_cookie_line(line);
            uses_[cookie->key] = Use{std::move(line), ++clock_};
        }
    }

    template <typename F>
    static void for_each_cookie(CURL* easy, F&& visit) {
        curl_slist* raw = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return;
        const CurlList list(raw);
        const long long now = static_cast<long long>(std::time(nullptr));
        for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
            const std::string_view line(item->data);
            const std::optional<CookieLine> cookie = parse_cookie_line(line);
            if (cookie && !expired(*cookie, now)) visit(line, *cookie);
        }
    }

    // After every exchange: a cookie set anew is the most recent, then those sent to the
    // host just asked; past a bound the least recently used are dropped.
    void keep_within_limits(CURL* easy, const std::string& host) {
        const std::uint64_t sent = ++clock_;
        const std::uint64_t set = ++clock_;
        struct Held {
            std::string key, host, line;
            std::uint64_t tick;
        };
        std::vector<Held> held;
        std::unordered_map<std::string, Use> uses;
        std::unordered_map<std::string, std::size_t> per_host;
        for_each_cookie(easy, [&](std::string_view line, const CookieLine& cookie) {
            std::uint64_t tick = set;
            if (const auto known = uses_.find(cookie.key);
                known != uses_.end() && known->second.line == line) {
                tick = sent_to(cookie, host) ? sent : known->second.tick;
            }
            ++per_host[cookie.host];
            held.push_back(Held{cookie.key, cookie.host, std::string(line), tick});
        });
        std::vector<const Held*> dropped;
        const std::size_t host_limit = per_host_limit;
        const bool crowded_host = std::any_of(per_host.begin(), per_host.end(),
                                              [&](const auto& h) { return h.second > host_limit; });
        if (crowded_host || held.size() > total_limit) {
            std::vector<const Held*> by_age;
            for (const Held& h : held) by_age.push_back(&h);
            std::stable_sort(by_age.begin(), by_age.end(),
                             [](const Held* a, const Held* b) { return a->tick < b->tick; });
            std::size_t left = held.size();
            for (const Held* h : by_age) {
                std::size_t& count = per_host[h->host];
                if (count > host_limit || left > total_limit) {
                    --count;
                    --left;
                    dropped.push_back(h);
                }
            }
        }
        for (const Held* h : dropped) {
            const std::string line = expiring_line(h->line);
            curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
        }
        std::vector<bool> gone(held.size(), false);
        for (const Held* h : dropped) gone[static_cast<std::size_t>(h - held.data())] = true;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (!gone[i]) uses.emplace(held[i].key, Use{std::move(held[i].line), held[i].tick});
        }
        uses_ = std::move(uses);
    }

    // The file's content for what the store holds now: unexpired cookies with an expiry,
    // in a stable order so an unchanged store is never rewritten.
    static std::string persistent_cookies(CURL* easy) {
        std::vector<std::string> lines;
        for_each_cookie(easy, [&](std::string_view line, const CookieLine& cookie) {
            if (cookie.expiry != 0) lines.emplace_back(line);
        });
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
    // What the file holds, as far as this process knows; none when it must be rewritten.
    std::optional<std::string> saved_;
    std::unordered_map<std::string, Use> uses_;  // by cookie key
    std::uint64_t clock_ = 0;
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

void set_limits(const CookieLimits& limits) {
    per_host_limit = limits.per_host;
    total_limit = limits.total;
}

}  // namespace pushdesk::detail

namespace pushdesk {

void set_cookie_store_path(std::optional<std::filesystem::path> path) {
    detail::reset_cookie_store(std::move(path));
}

std::filesystem::path cookie_store_path() {
    return detail::current_cookie_store_path();
}

void set_cookie_limits(const CookieLimits& limits) {
    detail::set_limits(limits);
}

}  // namespace pushdesk
