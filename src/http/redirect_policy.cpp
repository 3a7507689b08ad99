/*
 * Decides whether each redirect of a call may be followed and which addresses may receive private
 * header lines. Schemes are told apart by a lower-cased prefix, and origins are parsed with
 * libcurl's URL API. RedirectPolicy records the first origin once, through begin, and spends its
 * budget in follow.
 */
#include "http/redirect_policy.h"

#include "http/curl_handles.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

enum class Scheme { http, https, other };

Scheme scheme_of(std::string_view url) {
    const std::string head = lower_ascii(left_part(url, 8));
    if (head.starts_with("https://")) return Scheme::https;
    if (head.starts_with("http://")) return Scheme::http;
    return Scheme::other;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
    const Scheme scheme = scheme_of(url);
    if (scheme == Scheme::other) return std::nullopt;
    // Only the authority is parsed: what a path holds cannot make the origin unknown.
    const std::size_t authority = scheme == Scheme::https ? 8 : 7;
    const std::string text(url.substr(0, url.find_first_of("/?#", authority)));
    const UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    Origin origin;
    const std::pair<CURLUPart, std::string*> parts[] = {{CURLUPART_SCHEME, &origin.scheme},
                                                        {CURLUPART_HOST, &origin.host},
                                                        {CURLUPART_PORT, &origin.port}};
    for (const auto& [part, out] : parts) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) {
            return std::nullopt;
        }
        // The libcurl string is copied below and then freed by curl_free when `owned` ends.
        const CurlText owned(value);
        *out = lower_ascii(value);
    }
    return origin;
}

void RedirectPolicy::begin(std::string_view first_address) {
    // An address that cannot be parsed stores an empty Origin. No parsed address matches it, so
    // private lines then go nowhere.
    if (!first_) first_ = origin_of(first_address).value_or(Origin{});
}

bool RedirectPolicy::follow(std::string_view from, std::string_view to) {
    const Scheme target = scheme_of(to);
    // A refused move spends nothing from the budget.
    if (left_ <= 0 || target == Scheme::other) return false;
    // A move from http up to https is allowed; a move from https down to http is refused.
    if (scheme_of(from) == Scheme::https && target != Scheme::https) return false;
    --left_;
    return true;
}

bool RedirectPolicy::carries_private_lines(std::string_view url) const {
    // Before begin is called, every address may carry the lines.
    if (!first_) return true;
    const std::optional<Origin> origin = origin_of(url);
    return origin && *origin == *first_;
}

}  // namespace pushdesk
