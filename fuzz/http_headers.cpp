// The request engine's reading of an answer on arbitrary bytes: header lines gathered
// into the block, the block scanned for location and cookies, the status test, the
// follow-up address, and the charset rule on the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/web_response.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pushdesk;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // Header lines up to the first blank line (as a server sends them), then the body.
    std::size_t split = all.find("\r\n\r\n");
    split = split == std::string_view::npos ? all.size() : split + 4;
    const std::string_view head = all.substr(0, split);
    const std::string_view body = all.substr(split);

    HeaderBlock gathered;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        end = end == std::string_view::npos ? head.size() : end + 1;
        gathered.add(head.substr(start, end - start));
        start = end;
    }
    const std::string block = gathered.take();
    check(block.size() < header_block_limit || block == blank_header_block());
    if (block != blank_header_block()) check(block.ends_with("\r\n\r\n") || block == "\r\n");

    for (const std::string_view headers : {std::string_view(block), head}) {
        const HeaderScan scan = scan_header_block(headers);
        check(scan.new_cookies.size() <= headers.size());
        if (scan.location) {
            check(scan.location->size() <= headers.size());
            if (const auto next = follow_up_address("http://h.test/p?q=1", *scan.location)) {
                check(next->starts_with("http://") || next->starts_with("https://"));
            }
        }
        (void)is_moved_permanently(headers);
        (void)agent_from_headers(headers);
        const std::string converted = apply_charset_rule(std::string(body), headers);
        if (!declares_utf8(body, headers)) check(converted == body);
    }
    if (const auto next = follow_up_address("https://h.test:8443/a/b?c", body)) {
        check(next->starts_with("http://") || next->starts_with("https://"));
    }
    return 0;
}
