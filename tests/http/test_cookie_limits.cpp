// The cookie store's bounds: at most so many cookies per host and in all, the least
// recently used going first, at run time and when a planted file is loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "http/web_request.h"
#include "local_servers.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

using ::testing::Each;
using ::testing::SizeIs;

// Host -> cookie name -> value, as the cookie file holds them.
using Jar = std::map<std::string, std::map<std::string, std::string>>;

// Reads the tab-separated cookie file. Lines that are empty or start with # are skipped, and only
// lines with exactly seven fields count, taking the first as host, the sixth as name and the
// seventh as value. A repeated host and name keeps the later line's value.
Jar read_jar(const std::filesystem::path& path) {
    Jar jar;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() == 7) jar[fields[0]][fields[5]] = fields[6];
    }
    return jar;
}

std::size_t count(const Jar& jar) {
    std::size_t n = 0;
    for (const auto& [host, cookies] : jar) n += cookies.size();
    return n;
}

class CookieLimitsTest : public WebRequestTest {
  protected:
    CookieLimitsTest()
        : server_([](httplib::Server& s) {
              // /set?p=x&n=3 sets x0, x1 and x2 for an hour.
              s.Get("/set", [](const httplib::Request& q, httplib::Response& r) {
                  const std::string prefix = q.get_param_value("p");
                  const int n = std::stoi(q.get_param_value("n"));
                  for (int i = 0; i < n; ++i) {
                      // emplace adds a separate Set-Cookie header for each cookie.
                      r.headers.emplace("Set-Cookie",
                                        prefix + std::to_string(i) + "=v; Path=/; Max-Age=3600");
                  }
                  r.set_content("set", "text/plain");
              });
              s.Get("/echo", [](const httplib::Request& q, httplib::Response& r) {
                  // Answers with the Cookie header the client sent, so a test sees exactly what
                  // the store chose to send.
                  r.set_content(q.get_header_value("Cookie"), "text/plain");
              });
          }) {}

    void TearDown() override {
        // Restores the default limits so that a test's own limits do not carry into the next test.
        set_cookie_limits(CookieLimits{});
        WebRequestTest::TearDown();
    }

    std::string fetch(const std::string& host, const std::string& target) {
        WebRequestArgs args = get("http://" + host + ":" + std::to_string(server_.port()) + target);
        return web_request(args);
    }

    HttpServer server_;
};

TEST_F(CookieLimitsTest, AHostKeepsItsFiftyMostRecentlyUsedCookies) {
    fetch("127.0.0.1", "/set?p=old&n=30");
    // This request sends the 30 old cookies, but the 30 new ones are set after that, so they are
    // the more recent. Of 60 cookies the store keeps 50, dropping 10 old ones.
    fetch("127.0.0.1", "/set?p=new&n=30");
    const Jar jar = read_jar(cookie_file());
    ASSERT_EQ(jar.size(), 1u);
    const auto& cookies = jar.at("127.0.0.1");
    EXPECT_EQ(cookies.size(), 50u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(cookies.count("new" + std::to_string(i)), 1u) << i;
    // What the store dropped is not sent either.
    const std::string sent = fetch("127.0.0.1", "/echo");
    // Each cookie is sent as name=v, so counting = counts cookies: 50 means the ten dropped
    // cookies were not sent.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '='), 50);
}

TEST_F(CookieLimitsTest, PastTheTotalTheHostLeastRecentlyTalkedToLosesFirst) {
    // The checks below expect four cookies at most in all.
    set_cookie_limits({50, 4});
    fetch("127.0.0.1", "/set?p=a&n=2");
    fetch("localhost", "/set?p=b&n=2");
    fetch("localhost", "/set?p=e&n=1");  // b0 and b1 go along: they are used again
    Jar jar = read_jar(cookie_file());
    EXPECT_EQ(count(jar), 4u);
    EXPECT_THAT(jar["127.0.0.1"], SizeIs(1));
    EXPECT_THAT(jar["localhost"], SizeIs(3));

    // Now 127.0.0.1 is the more recent: its next cookie costs localhost one.
    fetch("127.0.0.1", "/echo");
    fetch("127.0.0.1", "/set?p=z&n=1");
    jar = read_jar(cookie_file());
    EXPECT_EQ(count(jar), 4u);
    EXPECT_THAT(jar["127.0.0.1"], SizeIs(2));
    EXPECT_THAT(jar["localhost"], SizeIs(2));
}

TEST_F(CookieLimitsTest, PlantedFileIsCutToTheBoundsKeepingItsLastLines) {
    const std::filesystem::path file = cookie_file();
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file);
        const auto line = [&](const std::string& host, const std::string& name,
                              const std::string& value) {
            // Each line has seven tab-separated fields, the layout read_jar expects.
            out << host << "\tFALSE\t/\tFALSE\t4102444800\t" << name << "\t" << value << "\n";
        };
        out << "# Netscape HTTP Cookie File\n";
        line("dup.test", "d", "old");
        for (int i = 0; i < 8000; ++i)
            line("h" + std::to_string(i % 2000) + ".test", "n" + std::to_string(i), "v");
        for (int i = 0; i < 200; ++i) line("crowd.test", "c" + std::to_string(i), "v");
        line("dup.test", "d", "new");  // the same cookie again: the later line wins
    }
    fetch("127.0.0.1", "/echo");  // the first exchange loads the file and saves it cut

    const Jar jar = read_jar(file);
    // The file is cut to 3000 cookies in all.
    EXPECT_EQ(count(jar), 3000u);
    std::set<std::string> crowd, plain;
    for (const auto& [name, value] : jar.at("crowd.test")) crowd.insert(name);
    for (const auto& [host, cookies] : jar) {
        if (host.starts_with('h')) {
            for (const auto& [name, value] : cookies) plain.insert(name);
        }
    }
    std::set<std::string> last_crowd, last_plain;
    for (int i = 150; i < 200; ++i) last_crowd.insert("c" + std::to_string(i));
    // crowd.test keeps its last 50 lines and dup.test keeps one cookie, so the h hosts keep 3000 -
    // 50 - 1 = 2949 cookies: the last names, n5051 to n7999.
    for (int i = 8000 - 2949; i < 8000; ++i) last_plain.insert("n" + std::to_string(i));
    EXPECT_EQ(crowd, last_crowd);
    EXPECT_EQ(plain, last_plain);
    EXPECT_EQ(jar.at("dup.test").at("d"), "new");
}

}  // namespace
}  // namespace pushdesk::testing
