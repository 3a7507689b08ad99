#include "http/url.h"

#include "http/text_extract.h"
#include "text/text_rules.h"

namespace pushdesk {

std::string url_host(std::string_view url, bool keep_port) {
    std::string s = lower_ascii(url);
    if (s.empty() || s.back() != '/') s.push_back('/');
    std::string host;
    if (s.compare(0, 8, "https://") == 0) {
        host = text_between(s, "https://", "/");
    } else {
        // Only an address that holds "http://" nowhere gets the scheme put in front.
        if (!contains_text(s, "http://")) s.insert(0, "http://");
        host = text_between(s, "http://", "/");
    }
    if (keep_port) return host;
    const std::size_t colon = find_text(host, ":");
    return colon ? host.substr(0, colon - 1) : host;
}

int url_port(std::string_view url) {
    const std::string host = url_host(url, true);
    const std::size_t colon = find_last_text(host, ":");
    if (colon == 0) return lower_ascii(left_part(url, 5)) == "https" ? 443 : 80;
    return read_integer(std::string_view(host).substr(colon));
}

std::string url_path(std::string_view url) {
    const std::string host = url_host(url);
    // The host is sought after the scheme's "://" only, so a host that also occurs inside
    // the scheme text ("h", "tp") cannot pull the path search into it. That "://" is the
    // first one, and a scheme's only when no "/", "?" or "#" comes before it: one inside a
    // query is no scheme.
    std::size_t from = 0;
    if (const std::size_t scheme_end = url.find("://");
        scheme_end != std::string_view::npos &&
        url.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos) {
        from = scheme_end + 3;
    }
    const std::size_t p = find_text(url, host, from + 1, false);
    // A host not found there is no part of the address ("ftp://h.test/x" names "ftp"):
    // the path then starts at the first "/" of the whole address.
    const std::size_t q = find_text(url, "/", p);
    if (q == 0) return "/";
    return std::string(url.substr(q - 1));
}

}  // namespace pushdesk
