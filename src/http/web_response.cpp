#include "http/web_response.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "http/curl_handles.h"
#include "http/encoding.h"
#include "http/text_extract.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

// A line without ";" still names its cookie: everything after the colon is name=value.
std::string cookie_pair(std::string_view line) {
    static constexpr std::string_view marker = "Set-Cookie:";
    const std::size_t at = find_text(line, marker, 0, false);
    if (at == 0) return {};
    std::string_view rest = line.substr(at - 1 + marker.size());
    if (const std::size_t semi = find_text(rest, ";"); semi != 0) rest = rest.substr(0, semi - 1);
    return trim_spaces(rest);
}

// Only a scheme and a host (and port): nothing after the authority.
bool is_bare_origin(std::string_view location) {
    const std::string lower = lower_ascii(left_part(location, 8));
    std::size_t skip = 0;
    if (lower.starts_with("http://")) {
        skip = 7;
    } else if (lower.starts_with("https://")) {
        skip = 8;
    } else {
        return false;
    }
    const std::string_view rest = location.substr(skip);
    return !rest.empty() && rest.find_first_of("/?#") == std::string_view::npos;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    const CurlText owned(raw);
    return std::string(raw);
}

}  // namespace

// A byte search that folds ASCII case but ignores character boundaries: when it finds
// nothing, the text rules cannot find anything either.
static bool may_hold_any_case(std::string_view text, std::string_view needle) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

bool holds_text(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos && contains_text(text, needle);
}

std::string blank_header_block() {
    return std::string(header_block_limit, ' ');
}

void HeaderBlock::add(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        block_.clear();
        complete_ = false;
        too_long_ = false;
    } else if (complete_) {
        return;  // trailers of a chunked body are no part of the block
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!too_long_) {
        // With CR LF and the terminating NUL it must still fit.
        if (block_.size() + line.size() + 3 > header_block_limit) {
            too_long_ = true;
            block_.clear();
            block_.shrink_to_fit();
        } else {
            block_ += line;
            block_ += "\r\n";
        }
    }
    if (line.empty()) complete_ = true;
}

std::string HeaderBlock::take() {
    std::string block = complete_ && !too_long_ ? std::move(block_) : blank_header_block();
    *this = HeaderBlock();
    return block;
}

std::optional<std::string> agent_from_headers(std::string_view extra_headers) {
    if (!may_hold_any_case(extra_headers, "User-Agent:") ||
        !contains_text(extra_headers, "User-Agent:", false)) {
        return std::nullopt;
    }
    std::string agent = trim_spaces(text_between(extra_headers, "User-Agent:", "\r\n"));
    if (agent.empty()) agent = header_value(extra_headers);
    return agent;
}

HeaderScan scan_header_block(std::string_view raw_headers) {
    HeaderScan scan;
    // Lines as the shared split rule cuts them: the piece after the last CR LF only when
    // it is not empty.
    std::size_t start = 0;
    while (start < raw_headers.size()) {
        std::size_t end = raw_headers.find("\r\n", start);
        if (end == std::string_view::npos) end = raw_headers.size();
        const std::string_view line = raw_headers.substr(start, end - start);
        if (holds_text(line, "Location:")) scan.location = header_value(line);
        if (holds_text(line, "Set-Cookie")) {
            scan.new_cookies += cookie_pair(line);
            scan.new_cookies += "; ";
        }
        start = end + 2;
    }
    if (scan.new_cookies.size() >= 2) scan.new_cookies.resize(scan.new_cookies.size() - 2);
    return scan;
}

bool is_moved_permanently(std::string_view raw_headers) {
    return raw_headers.find("301") != std::string_view::npos &&
           text_between(raw_headers, "HTTP/1.1 ", " Moved") == "301";
}

bool declares_utf8(std::string_view body, std::string_view raw_headers) {
    static constexpr std::string_view marker = "charset=utf-8";
    static constexpr std::size_t last_start = 499;
    // Only a match starting at byte 499 or earlier counts, so the rest of a large body
    // is never searched.
    const std::string_view head = body.substr(0, last_start + marker.size() - 1);
    if (head.find(marker) != std::string_view::npos) {
        const std::size_t at = find_text(head, marker);
        if (at != 0 && at <= last_start) return true;
    }
    return may_hold_any_case(raw_headers, "utf-8") && contains_text(raw_headers, "utf-8", false);
}

std::string apply_charset_rule(std::string body, std::string_view raw_headers) {
    if (!declares_utf8(body, raw_headers)) return body;
    return utf8_to_ansi(body);
}

std::optional<std::string> follow_up_address(std::string_view current_url,
                                             std::string_view location) {
    if (location.empty()) return std::nullopt;
    const UrlHandle url(curl_url());
    if (!url) return std::nullopt;
    const std::string base(current_url);
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;

    if (is_bare_origin(location)) {
        // A move of the whole site: the same page on the new host.
        const std::string origin(location);
        const UrlHandle target(curl_url());
        if (!target || curl_url_set(target.get(), CURLUPART_URL, origin.c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
        const auto path = url_part(url.get(), CURLUPART_PATH);
        const auto query = url_part(url.get(), CURLUPART_QUERY);
        if (path && curl_url_set(target.get(), CURLUPART_PATH, path->c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
        if (query && curl_url_set(target.get(), CURLUPART_QUERY, query->c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
        return url_part(target.get(), CURLUPART_URL);
    }

    const std::string next(location);
    if (curl_url_set(url.get(), CURLUPART_URL, next.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    // The fragment never reaches the server.
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return url_part(url.get(), CURLUPART_URL);
}

}  // namespace pushdesk
