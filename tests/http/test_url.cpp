#include <gtest/gtest.h>

#include <ostream>

#include "http/url.h"

using namespace pushdesk;

namespace {

struct UrlCase {
    const char* name;
    std::string url;
    std::string host;
    std::string host_with_port;
    int port;
    std::string path;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name;
}

class UrlSplit : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplit, SplitsHostPortPath) {
    const auto& c = GetParam();
    EXPECT_EQ(url_host(c.url), c.host);
    EXPECT_EQ(url_host(c.url, true), c.host_with_port);
    EXPECT_EQ(url_port(c.url), c.port);
    EXPECT_EQ(url_path(c.url), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSplit,
    ::testing::Values(
        UrlCase{"query", "http://h.test/?c=a&m=b", "h.test", "h.test", 80, "/?c=a&m=b"},
        UrlCase{"upper_case_https_port", "HTTPS://H.TEST:8443/X?y=Z", "h.test", "h.test:8443", 8443,
                "/X?y=Z"},
        UrlCase{"no_path", "http://h.test", "h.test", "h.test", 80, "/"},
        UrlCase{"no_scheme", "h.test/x", "h.test", "h.test", 80, "/x"},
        UrlCase{"https_default", "https://h.test/", "h.test", "h.test", 443, "/"},
        UrlCase{"empty_port", "http://h.test:/", "h.test", "h.test:", 0, "/"},
        UrlCase{"http_later_in_url", "h.test/?u=http://other.test/", "other.test", "other.test", 80,
                "/"},
        UrlCase{"https_without_separator", "HTTPSx", "httpsx", "httpsx", 443, "/"},
        UrlCase{"empty", "", "", "", 80, "/"},
        UrlCase{"port_and_path", "http://127.0.0.1:8360/vexo_version.html", "127.0.0.1",
                "127.0.0.1:8360", 8360, "/vexo_version.html"},
        // A host that also occurs inside the scheme text must not pull the path into it.
        UrlCase{"host_inside_scheme", "http://h/x", "h", "h", 80, "/x"},
        UrlCase{"host_tp", "http://tp/a/b", "tp", "tp", 80, "/a/b"},
        // A "://" after "/", "?" or "#" belongs to the path or query, not to a scheme.
        UrlCase{"scheme_text_in_query", "h.test/a?r=ftp://x.test/", "h.test", "h.test", 80,
                "/a?r=ftp://x.test/"},
        UrlCase{"scheme_text_after_question_mark", "h.test?r=ftp://h.test/x", "h.test?r=ftp",
                "h.test?r=ftp:", 0, "//h.test/x"},
        // Another scheme is read as a host named after it; the path starts at the first "/".
        UrlCase{"other_scheme", "ftp://h.test/x", "ftp", "ftp:", 0, "//h.test/x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
