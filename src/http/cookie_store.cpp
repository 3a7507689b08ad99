/*
 * Keeps one cookie store for the whole process, for libcurl: a share handle that holds cookies,
 * DNS lookups and TLS sessions. It is loaded once from a Netscape-format file and written back
 * after exchanges. attach opens the share on first use and plugs each easy handle into it. save,
 * called after an exchange, ranks the cookies by recency, expires the least recently used past a
 * per-host or total bound, and replaces the file only when its content changed. reset drops the
 * share so the next attach reloads from the path it was given.
 */
#include "http/cookie_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/atomic_file.h"
#include "base/user_dirs.h"
#include "http/curl_handles.h"
#include "http/redirect_policy.h"
#include "http/web_request.h"
#include "text/text_rules.h"

namespace pushdesk::detail {

namespace {

constexpr std::string_view file_heading = "# Netscape HTTP Cookie File\n";
constexpr std::string_view http_only_prefix = "#HttpOnly_";

// These are read at each load and save, so new limits take effect from the next one. They are
// atomic because set_limits writes them without the store's mutex.
std::atomic<std::size_t> per_host_limit{CookieLimits{}.per_host};
std::atomic<std::size_t> total_limit{CookieLimits{}.total};

// One mutex for each kind of data libcurl locks. The callbacks pick the mutex by that kind, and
// at() throws on a kind out of range.
std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
    share_locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) {
    share_locks.at(static_cast<std::size_t>(data)).unlock();
}

// Netscape cookie line: domain, subdomains, path, secure, expiry, name, value. The views
// point into the line; reading one allocates nothing, which the load of a big file needs.
struct CookieLine {
    std::string_view host;  // the domain without a leading dot, letter case as written
    std::string_view subdomains, path, name;
    long long expiry = 0;
};

// Splits off the first six tab-ended fields; the value after the sixth tab is never read. A line
// with fewer tabs, an empty or non-digit expiry, or one longer than 18 digits is refused. Eighteen
// digits always fit in a long long. The HttpOnly prefix is stripped first so such lines parse like
// the others.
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
    if (expiry.empty() || expiry.size() > 18) return std::nullopt;
    CookieLine cookie;
    for (const char digit : expiry) {
        if (digit < '0' || digit > '9') return std::nullopt;
        cookie.expiry = cookie.expiry * 10 + (digit - '0');
    }
    cookie.host = fields[0];
    if (cookie.host.starts_with('.')) cookie.host.remove_prefix(1);
    cookie.subdomains = fields[1];
    cookie.path = fields[2];
    cookie.name = fields[5];
    return cookie;
}

// Lowercases ASCII only, whatever the locale.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool same_host(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

// FNV-1a over the folded bytes, so hosts that same_host finds equal also hash alike.
std::size_t host_hash(std::string_view host) {
    std::size_t hash = 14695981039346656037ull;
    for (const char c : host)
        hash = (hash ^ static_cast<unsigned char>(fold(c))) * 1099511628211ull;
    return hash;
}

struct HostHash {
    std::size_t operator()(std::string_view host) const { return host_hash(host); }
};
struct SameHost {
    bool operator()(std::string_view a, std::string_view b) const { return same_host(a, b); }
};

// One cookie is named by its host (any letter case), subdomain flag, path and name.
struct CookieHash {
    // Mixes the same fields SameCookie compares. The subdomain flag enters only by its length,
    // which still tells TRUE from FALSE.
    std::size_t operator()(const CookieLine& c) const {
        const std::hash<std::string_view> hash;
        return host_hash(c.host) ^ (hash(c.path) * 31) ^ (hash(c.name) * 131) ^
               (c.subdomains.size() * 7);
    }
};
struct SameCookie {
    bool operator()(const CookieLine& a, const CookieLine& b) const {
        return same_host(a.host, b.host) && a.subdomains == b.subdomains && a.path == b.path &&
               a.name == b.name;
    }
};

// The same identity as a string, with the host lowercased, used as the key of uses_ and order. For
// example, host Example.com, TRUE, "/", sid gives "example.com\tTRUE\t/\tsid".
std::string key_of(const CookieLine& cookie) {
    std::string key = lower_ascii(cookie.host);
    for (const std::string_view part : {cookie.subdomains, cookie.path, cookie.name}) {
        key += '\t';
        key += part;
    }
    return key;
}

// An expiry of 0 marks a session cookie, which never counts as expired here.
bool expired(const CookieLine& cookie, long long now) {
    return cookie.expiry != 0 && cookie.expiry <= now;
}

// The same line with an expiry in the past: libcurl replaces the cookie with it and
// drops it as expired.
std::string expiring_line(std::string_view line) {
    // Steps past four tabs to reach the expiry field. Every line passed here has already been
    // parsed, so the tabs are there. For example, "h\tTRUE\t/\tFALSE\t1999\tn\tv" becomes
    // "h\tTRUE\t/\tFALSE\t1\tn\tv".
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) start = line.find('\t', start) + 1;
    const std::size_t end = line.find('\t', start);
    return std::string(line.substr(0, start)) + "1" + std::string(line.substr(end));
}

bool sent_to(const CookieLine& cookie, std::string_view host) {
    if (same_host(host, cookie.host)) return true;
    const std::size_t size = cookie.host.size();
    return cookie.subdomains == "TRUE" && host.size() > size &&
           same_host(host.substr(host.size() - size), cookie.host) &&
           host[host.size() - size - 1] == '.';
}

// The content of the file for these lines: sorted, so an unchanged store is never
// rewritten.
std::string file_content(std::vector<std::string>& lines) {
    // No lines give empty content, without the heading.
    if (lines.empty()) return {};
    std::sort(lines.begin(), lines.end());
    std::string content(file_heading);
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    return content;
}

// The first `limit` bytes of the file, whole lines only; `cut` tells whether there was
// more.
std::string read_head(const std::filesystem::path& path, std::size_t limit, bool& cut) {
    // Reads one byte past the limit, to tell a longer file from one exactly at the limit. For
    // example, with limit 10, a 20-byte file whose only line end is at byte 5 reads 11 bytes, sets
    // cut and keeps 6. A file whose size cannot be read gives empty content, with cut false.
    cut = false;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return {};
    std::ifstream in(path, std::ios::binary);
    std::string content(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit + 1)), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > limit) {
        cut = true;
        const std::size_t last = content.rfind('\n', limit - 1);
        content.resize(last == std::string::npos ? 0 : last + 1);
    }
    return content;
}

bool write_atomically(const std::filesystem::path& path, const std::string& content) {
    const std::filesystem::path folder = path.parent_path();
    // The folder is made first; the file is then replaced whole, with owner-only mode 0600.
    if (!folder.empty() && !user_dirs::make_folders(folder)) return false;
    return atomic_file::replace(path.string(), content, 0600);
}

class CookieStore {
  public:
    // The first attach opens the share and loads the file; later calls only plug the handle in. An
    // empty COOKIEFILE turns the cookie engine on without libcurl reading any file, since load has
    // already done that.
    bool attach(CURL* easy) {
        const std::lock_guard guard(mutex_);
        if (!share_ && !open()) return false;
        curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file
        return true;
    }

    // Does nothing before attach has opened the share. The host of the last URL the handle reached
    // decides which cookies count as sent; with no URL, none do.
    void save(CURL* easy) {
        const std::lock_guard guard(mutex_);
        if (!share_) return;
        char* last_url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &last_url);
        const std::optional<Origin> origin =
            last_url != nullptr ? origin_of(last_url) : std::nullopt;
        std::string content = keep_within_limits(easy, origin ? origin->host : std::string());
        // The limits have been applied even when there is no file. Only the write is skipped.
        // saved_ takes the content only after a write succeeds, so a failed write is tried again
        // at the next save.
        if (path_.empty() || content == saved_) return;
        if (write_atomically(path_, content)) saved_ = std::move(content);
    }

    // Drops the share and all recency data, so the next attach reopens and reloads. With nullopt,
    // the default path is looked up again on first use.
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
        std::string line;  // as libcurl lists it: a new line means the cookie was set anew
        std::string key;
        std::uint64_t tick;  // when it was last set or sent
    };

    // The lookup is lazy, so it happens only once a share is opened. An empty result is kept as
    // the choice and is not looked up again.
    std::filesystem::path chosen_path() {
        if (!path_chosen_) {
            path_ = default_cookie_store_path().path();  // none: memory only
            path_chosen_ = true;
        }
        return path_;
    }

    // The share gives every attached handle the same cookies, DNS cache and TLS sessions, guarded
    // by the lock callbacks. The path must be chosen before load reads it. This returns false only
    // when libcurl gives no share handle.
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
        // A throwaway easy handle on the share is what carries the file's lines into the shared
        // cookie engine.
        const EasyHandle loader(curl_easy_init());
        if (!loader) return;
        curl_easy_setopt(loader.get(), CURLOPT_SHARE, share_.get());
        curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, "");
        bool cut = false;
        const std::string file =
            path_.empty() ? std::string() : read_head(path_, limits::cookie_file_bytes, cut);
        bool tidy = !cut;  // the file holds just what is kept: no need to rewrite it
        std::vector<std::string_view> lines;
        std::vector<CookieLine> cookies;
        std::unordered_map<CookieLine, std::size_t, CookieHash, SameCookie> latest;
        latest.reserve(file.size() / 48);  // about one cookie per 48 bytes of file
        const long long now = static_cast<long long>(std::time(nullptr));
        for (std::size_t start = 0; start < file.size();) {
            std::size_t end = file.find('\n', start);
            if (end == std::string::npos) end = file.size();
            std::string_view line(file.data() + start, end - start);
            start = end + 1;
            if (line.ends_with('\r')) line.remove_suffix(1);
            // Comment lines are skipped, but HttpOnly lines also start with "#" and are kept.
            if (line.empty() || (line[0] == '#' && !line.starts_with(http_only_prefix))) continue;
            const std::optional<CookieLine> cookie = parse_cookie_line(line);
            // Lines that cannot be read, or that have expired, are dropped, so the file must be
            // rewritten without them.
            if (!cookie || expired(*cookie, now)) {
                tidy = false;
                continue;
            }
            // When a cookie repeats, its earlier line is blanked and the map points at the new
            // index, so the later line wins.
            const auto [at, fresh] = latest.try_emplace(*cookie, lines.size());
            if (!fresh) {
                lines[at->second] = {};  // superseded
                at->second = lines.size();
                tidy = false;
            }
            lines.push_back(line);
            cookies.push_back(*cookie);
        }
        // The most recent first until a bound is reached, then handed over in file order.
        std::vector<bool> kept(lines.size(), false);
        std::unordered_map<std::string_view, std::size_t, HostHash, SameHost> per_host;
        std::size_t total = 0;
        // Walks backwards so the latest lines claim the per-host and total places first. For
        // example, with a per-host bound of 2, the first of three lines for one host is dropped.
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
        std::unordered_map<std::string, std::size_t> order;  // key -> position in the file
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!kept[i]) continue;
            order.emplace(key_of(cookies[i]), i);
            // Kept lines go in one by one through COOKIELIST, in file order.
            curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, std::string(lines[i]).c_str());
        }

        // Recency in file order; what libcurl took is what the file should hold.
        std::vector<std::pair<std::size_t, Use>> listed;
        std::vector<std::string> persistent;
        std::vector<std::string> keys;
        // Each cookie libcurl now lists is ranked by its place in the file. One whose key the file
        // did not name ranks after all the others.
        for_each_cookie(loader.get(), [&](std::string_view line, const CookieLine& cookie) {
            std::string key = key_of(cookie);
            const auto at = order.find(key);
            listed.emplace_back(at != order.end() ? at->second : lines.size(),
                                Use{std::string(line), std::move(key), 0});
            // Only cookies with an expiry go to the file; session cookies live in memory only.
            if (cookie.expiry != 0) persistent.emplace_back(line);
        });
        std::sort(listed.begin(), listed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        uses_.clear();
        for (auto& [position, use] : listed) {
            // Ticks rise in file order, so the file's last lines count as the most recent.
            use.tick = ++clock_;
            std::string key = use.key;
            uses_.insert_or_assign(std::move(key), std::move(use));
        }
        std::string content = file_content(persistent);
        // saved_ is set only when the file already holds exactly this content. Otherwise it stays
        // empty, and the first save rewrites the file.
        if (tidy) saved_ = std::move(content);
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
    // host just asked; past a bound the least recently used are dropped. Gives the file's
    // content for what is kept.
    std::string keep_within_limits(CURL* easy, const std::string& host) {
        // sent is drawn before set. A cookie set anew thus ranks above one only sent in this
        // exchange, and both rank above every earlier tick.
        const std::uint64_t sent = ++clock_;
        const std::uint64_t set = ++clock_;
        struct Held {
            Use use;
            std::string host;
            bool persistent;
        };
        std::vector<Held> held;
        std::unordered_map<std::string, std::size_t> per_host;
        for_each_cookie(easy, [&](std::string_view line, const CookieLine& cookie) {
            std::string key = key_of(cookie);
            std::uint64_t tick = set;
            // A known key whose line is unchanged keeps its old tick, unless it was sent to the
            // host just asked. A changed or unknown line counts as set anew.
            if (const auto known = uses_.find(key);
                known != uses_.end() && known->second.line == line) {
                tick = sent_to(cookie, host) ? sent : known->second.tick;
            }
            std::string cookie_host = lower_ascii(cookie.host);
            ++per_host[cookie_host];
            held.push_back(Held{Use{std::string(line), std::move(key), tick},
                                std::move(cookie_host), cookie.expiry != 0});
        });
        std::vector<bool> gone(held.size(), false);
        const std::size_t host_limit = per_host_limit;
        const bool crowded_host = std::any_of(per_host.begin(), per_host.end(),
                                              [&](const auto& h) { return h.second > host_limit; });
        // Eviction runs only when some host, or the store as a whole, is over its bound.
        if (crowded_host || held.size() > total_limit) {
            std::vector<std::size_t> by_age(held.size());
            for (std::size_t i = 0; i < held.size(); ++i) by_age[i] = i;
            // Oldest first. The stable sort keeps libcurl's listing order among equal ticks.
            std::stable_sort(by_age.begin(), by_age.end(), [&](std::size_t a, std::size_t b) {
                return held[a].use.tick < held[b].use.tick;
            });
            std::size_t left = held.size();
            for (const std::size_t i : by_age) {
                std::size_t& count = per_host[held[i].host];
                // Each drop lowers the counts, so cookies go only while their host or the whole
                // store is still over. For example, a host with 12 cookies and a bound of 10 loses
                // its two oldest. The expiring line makes libcurl remove the cookie too.
                if (count > host_limit || left > total_limit) {
                    --count;
                    --left;
                    gone[i] = true;
                    const std::string line = expiring_line(held[i].use.line);
                    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
                }
            }
        }
        // uses_ is rebuilt from what is kept, so dropped cookies leave no ticks behind.
        uses_.clear();
        std::vector<std::string> persistent;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (gone[i]) continue;
            if (held[i].persistent) persistent.push_back(held[i].use.line);
            std::string key = held[i].use.key;
            uses_.insert_or_assign(std::move(key), std::move(held[i].use));
        }
        return file_content(persistent);
    }

    std::mutex mutex_;
    ShareHandle share_;
    bool path_chosen_ = false;
    std::filesystem::path path_;
    // What the file holds, as far as this process knows; none when it must be rewritten.
    std::optional<std::string> saved_;
    std::unordered_map<std::string, Use> uses_;  // by cookie key
    // Only grows, and orders uses of cookies; it is not a time.
    std::uint64_t clock_ = 0;
};

// Built on first use; every free function below goes through this one instance and its mutex.
CookieStore& store() {
    static CookieStore instance;
    return instance;
}

}  // namespace

// curl_global_init runs once per process, whichever caller comes first.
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

// Cookies already over the new bounds are dropped at the next save.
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

UserPath default_cookie_store_path() {
    // The file cookies.txt in the user's data folder.
    return user_dirs::data_folder() / "cookies.txt";
}

void set_cookie_limits(const CookieLimits& limits) {
    detail::set_limits(limits);
}

}  // namespace pushdesk
