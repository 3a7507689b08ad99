// The answer-reading rules of the request engine, without a network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/web_request.h"
#include "http/web_response.h"

namespace pushdesk {
namespace {

// Lines are fed one at a time. take gives the final answer's block with every line ending in CR
// LF, or the blank block when no block ended or the last one was too long.
TEST(HeaderBlock, KeepsTheFinalAnswersBlockWhenItFits) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string block;
    };
    const std::string long_line = "X: " + std::string(4992, 'x') + "\r\n";  // 4997 bytes
    // With its closing CR LF the long line makes a 4999-byte block, which fits in 5000 with its
    // NUL; one more leading byte makes 5000, which does not. An overflowed block does not spoil a
    // later answer, and interim 100 answers and trailers after the final block are left out.
    const Case cases[] = {
        {"interim answer dropped",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "A: b\r\n", "\r\n"},
         "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
        {"bare line feeds",
         {"HTTP/1.1 200 OK\n", "A: b\n", "\n"},
         "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
        {"trailers left out",
         {"HTTP/1.1 200 OK\r\n", "\r\n", "T: 1\r\n", "\r\n"},
         "HTTP/1.1 200 OK\r\n\r\n"},
        {"never ended", {"HTTP/1.1 200 OK\r\n", "A: b\r\n"}, blank_header_block()},
        {"4999 bytes fit", {long_line, "\r\n"}, long_line + "\r\n"},
        {"5000 bytes do not", {"Y" + long_line, "\r\n"}, blank_header_block()},
        {"a later answer that fits counts again",
         {"Y" + long_line, "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
         "HTTP/1.1 200 OK\r\n\r\n"},
    };
    for (const Case& c : cases) {
        HeaderBlock block;
        // Each element is one line with its ending, as it would arrive.
        for (const std::string& line : c.lines) block.add(line);
        EXPECT_EQ(block.take(), c.block) << c.name;
    }
}

// The header name matches in any letter case and the value is trimmed; text that names no agent
// gives nullopt.
TEST(AgentFromHeaders, FollowsTheCallersLines) {
    struct Case {
        const char* name;
        std::string headers;
        std::optional<std::string> agent;
    };
    const Case cases[] = {
        {"none named", "Accept: x\r\nReferer: y", std::nullopt},
        {"line with CR LF after it, any case", "user-agent: X\r\nAccept: a", "X"},
        {"only line, no CR LF", "User-Agent: X", "X"},
        {"last line takes all after the first colon", "Accept: a\r\nUser-Agent: X",
         "a\r\nUser-Agent: X"},
        {"value trimmed", "User-Agent:   Y  \r\n", "Y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agent_from_headers(c.headers), c.agent) << c.name;
    }
}

// Only lines spelled exactly Set-Cookie are collected, each cut at its first semicolon and joined
// in order with "; ". The location comes from the last line holding "Location:", so
// Content-Location counts too, and its value is trimmed.
TEST(ScanHeaderBlock, CollectsLocationAndCookies) {
    struct Case {
        const char* name;
        std::string block;
        std::string new_cookies;
        std::optional<std::string> location;
    };
    const Case cases[] = {
        {"plain cookies in order",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly\r\n\r\n",
         "a=1; b=2", std::nullopt},
        {"cookie without a semicolon keeps its pair", "HTTP/1.1 200 OK\r\nSet-Cookie: a=b\r\n\r\n",
         "a=b", std::nullopt},
        {"pair without semicolon before an ordinary one",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=b\r\nSet-Cookie: c=d; path=/\r\n\r\n", "a=b; c=d",
         std::nullopt},
        {"lower-case set-cookie is not collected",
         "HTTP/1.1 200 OK\r\nset-cookie: a=b; path=/\r\n\r\n", "", std::nullopt},
        {"Set-Cookie without its colon gives an empty entry",
         "HTTP/1.1 200 OK\r\nSet-Cookie2 x\r\nSet-Cookie: c=d;\r\n\r\n", "; c=d", std::nullopt},
        {"last Location-holding line wins",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /a\r\nContent-Location: /b:c \r\n\r\n", "",
         "/b:c"},
        {"lower-case location is not a Location line", "HTTP/1.1 302 Found\r\nlocation: /a\r\n\r\n",
         "", std::nullopt},
        {"blank block", blank_header_block(), "", std::nullopt},
    };
    for (const Case& c : cases) {
        const HeaderScan scan = scan_header_block(c.block);
        EXPECT_EQ(scan.new_cookies, c.new_cookies) << c.name;
        EXPECT_EQ(scan.location, c.location) << c.name;
    }
}

// The status line must be HTTP/1.1 with 301 followed by Moved, in any letter case; a 302,
// HTTP/1.0, or a 301 with another reason is refused.
TEST(IsMovedPermanently, OnlyHttp11With301BeforeMoved) {
    EXPECT_TRUE(is_moved_permanently("HTTP/1.1 301 Moved Permanently\r\n\r\n"));
    EXPECT_TRUE(is_moved_permanently("http/1.1 301 moved permanently\r\n\r\n"));
    EXPECT_FALSE(is_moved_permanently("HTTP/1.0 301 Moved Permanently\r\n\r\n"));
    EXPECT_FALSE(is_moved_permanently("HTTP/1.1 302 Moved Temporarily\r\n\r\n"));
    EXPECT_FALSE(is_moved_permanently("HTTP/1.1 302 Found\r\n\r\n"));
    EXPECT_FALSE(is_moved_permanently("HTTP/1.1 301 OK\r\n\r\n"));
    EXPECT_FALSE(is_moved_permanently(blank_header_block()));
}

// The marker starts at the 1-based byte position after position - 1 filler bytes, so position must
// be at least 1. A space and three bytes for the conversion follow it.
std::string body_with_marker_at(std::size_t position, const std::string& marker) {
    return std::string(position - 1, 'x') + marker + " \xE4\xB8\xAD";
}

// In the body the lower-case marker must start before byte 500: position 499 counts and 500 does
// not. In the header block it counts in any letter case.
TEST(CharsetRule, BodyMarkerBelowByte500OrHeaderAnyCase) {
    const std::string plain_headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    EXPECT_TRUE(declares_utf8(body_with_marker_at(1, "charset=utf-8"), plain_headers));
    EXPECT_TRUE(declares_utf8(body_with_marker_at(499, "charset=utf-8"), plain_headers));
    EXPECT_FALSE(declares_utf8(body_with_marker_at(500, "charset=utf-8"), plain_headers));
    EXPECT_FALSE(declares_utf8(body_with_marker_at(10, "charset=UTF-8"), plain_headers));
    EXPECT_TRUE(declares_utf8(body_with_marker_at(500, "charset=utf-8"),
                              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"));
    // An empty body with the blank block declares nothing.
    EXPECT_FALSE(declares_utf8("", blank_header_block()));
    // A marker that would start on the second byte of a double-byte character is no match.
    EXPECT_FALSE(
        declares_utf8("\xB0"
                      "charset=utf-8",
                      plain_headers));

    // When the rule applies the body is converted, its three trailing bytes coming back as two;
    // when it does not, the body is returned unchanged.
    const std::string converted =
        apply_charset_rule(body_with_marker_at(499, "charset=utf-8"), plain_headers);
    EXPECT_EQ(converted.substr(converted.size() - 2), "\xD6\xD0");
    const std::string kept =
        apply_charset_rule(body_with_marker_at(500, "charset=utf-8"), plain_headers);
    EXPECT_EQ(kept, body_with_marker_at(500, "charset=utf-8"));
}

// Relative forms resolve against the current address. A bare host keeps the current path and
// query, a path replaces them, and a scheme-relative one keeps the scheme. Fragments are dropped,
// and other schemes, empty text and raw header text give nullopt.
TEST(FollowUpAddress, ResolvesAgainstTheCurrentAddress) {
    struct Case {
        const char* name;
        std::string current, location;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"bare host keeps path and query", "http://h.test/p?q=1", "http://w.h.test",
         "http://w.h.test/p?q=1"},
        {"bare host with port", "http://h.test:81/p?q=1", "https://w.h.test:8443",
         "https://w.h.test:8443/p?q=1"},
        {"location with a path is used as it is", "http://h.test/p?q=1", "http://w.h.test/p?q=1",
         "http://w.h.test/p?q=1"},
        {"root path is a path", "http://h.test/p?q=1", "http://w.h.test/", "http://w.h.test/"},
        {"absolute path", "http://h.test:8080/a/b?x", "/c?d=1", "http://h.test:8080/c?d=1"},
        {"relative path", "http://h.test/a/b", "c", "http://h.test/a/c"},
        {"scheme-relative", "https://h.test/a", "//w.test/z", "https://w.test/z"},
        {"fragment dropped", "http://h.test/a", "/b#top", "http://h.test/b"},
        {"other scheme refused", "http://h.test/a", "ftp://h.test/x", std::nullopt},
        {"raw header text refused", "http://h.test/a",
         "HTTP/1.1 301 Moved Permanently\r\nServer: x\r\n\r\n", std::nullopt},
        {"empty refused", "http://h.test/a", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(follow_up_address(c.current, c.location), c.next) << c.name;
    }
}

}  // namespace
}  // namespace pushdesk
