// Text extraction, URL splitting, cookie merging and the encodings on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/cookies.h"
#include "http/encoding.h"
#include "http/text_extract.h"
#include "http/url.h"
#include "text/text_rules.h"

namespace {

// Aborts when a rule is broken, so the fuzzer records the input as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pushdesk;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // Three texts separated by 0x01 bytes: text, left marker, right marker.
    const std::size_t a = all.find('\x01');
    // "abc\x01L\x01R" gives text abc, left L and right R; "abc\x01L" gives left L and an empty
    // right; with no 0x01 byte the whole input is the text.
    const std::size_t b = a == std::string_view::npos ? a : all.find('\x01', a + 1);
    const std::string_view text = all.substr(0, a);
    const std::string_view left = a == std::string_view::npos ? "" : all.substr(a + 1, b - a - 1);
    const std::string_view right = b == std::string_view::npos ? "" : all.substr(b + 1);

    // Whatever is found between the markers must lie inside the text: it can be no longer than the
    // text and must be found in it.
    const std::string between = text_between(text, left, right);
    check(between.size() <= text.size());
    if (!between.empty()) check(text.find(between) != std::string_view::npos);
    check(text_between(text, left, right, std::nullopt, true).size() <= text.size());

    const std::string value = header_value(text);
    check(value.size() <= text.size());

    const std::string host = url_host(text);
    const std::string host_port = url_host(text, true);
    // Asking for the port as well may add to the host but never shortens it.
    check(host.size() <= host_port.size());
    const std::string path = url_path(text);
    check(!path.empty() && path[0] == '/');
    (void)url_port(text);

    std::string cookies(left);
    std::string fresh(right);
    // merge_cookies updates cookies in place, and the returned string must match it.
    const std::string merged = merge_cookies(cookies, fresh);
    check(merged == cookies);
    check(fresh == remove_all_spaces(fresh));  // a 0x20 trail byte is no space

    const std::string encoded = url_encode_utf8(text);
    // The encoded output may hold only %, -, ., digits and ASCII letters; any other byte aborts.
    for (char c : encoded) {
        const bool ok = c == '%' || c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        check(ok);
    }
    (void)utf8_to_ansi(text);
    (void)ansi_to_utf8(text);
    return 0;
}
