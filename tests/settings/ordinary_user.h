// Runs a check as an ordinary user: root writes into any folder, so as root the check runs
// in a child that has become "nobody" and owns the test folder and all in it. The check
// returns what went wrong, or an empty text.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace pushdesk::testing {

inline ::testing::AssertionResult as_ordinary_user(const std::filesystem::path& dir,
                                                   const std::function<std::string()>& check) {
    if (::geteuid() != 0) {
        const std::string fault = check();
        if (fault.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << fault;
    }
    constexpr uid_t nobody = 65534;
    if (::chown(dir.c_str(), nobody, nobody) != 0) return ::testing::AssertionFailure() << "chown";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (::lchown(entry.path().c_str(), nobody, nobody) != 0) {
            return ::testing::AssertionFailure() << "chown " << entry.path();
        }
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(2);
        }
        const std::string fault = check();
        if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
        ::_exit(fault.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the check as nobody failed, status " << status;
}

}  // namespace pushdesk::testing
