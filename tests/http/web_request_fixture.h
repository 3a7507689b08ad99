// Common ground for tests that make real exchanges: short time limits so failure paths
// return at once, and a cookie store of their own in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "http/web_request.h"
#include "local_servers.h"

namespace pushdesk::testing {

class WebRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() /
                  ("pushdesk-http-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        set_cookie_store_path(cookie_file());
        set_web_request_limits({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
    }

    void TearDown() override {
        set_cookie_store_path(std::filesystem::path());
        set_web_request_limits(WebRequestLimits{});
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path cookie_file() const { return folder_ / "data" / "cookies.txt"; }

    static WebRequestArgs get(const std::string& url) {
        WebRequestArgs args;
        args.url = url;
        return args;
    }

    std::filesystem::path folder_;
};

// Elapsed wall time of a call, for checking that failures come back promptly.
template <typename F>
std::chrono::milliseconds time_of(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

}  // namespace pushdesk::testing
