/*
 * Builds the fixtures for command-line tests. write_workbook turns rows into a BIFF8 compound file
 * under a fixed heading row, and write_settings fills the [配置名] section of post.ini in code page
 * 936 with the password sealed. Sandbox makes a temporary root per process and per instance, and
 * points this process's XDG variables into it. Child forks and execs a program with its stdout and
 * stderr sent to temporary files, which wait reads back. A Sandbox must be made before a Child
 * starts, since only then does the child inherit the sandbox's variables.
 */
#include "cli_test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "biff_writer.h"
#include "settings/ini.h"
#include "settings/secret.h"
#include "text/codepage.h"
#include "text/text_rules.h"

namespace pushdesk::clitest {

void write_workbook(const fs::path& path, const std::vector<std::vector<std::string>>& rows) {
    // Indexes 0 to 3 are the heading. Each non-empty cell appends its own string, so the first
    // cell of the first row of posts gets index 4. Empty cells get no record at all and read as
    // blank.
    std::vector<std::u16string> shared{u"微博内容1", u"微博内容2", u"图片地址", u"发布状态"};
    biff::Stream cells;
    for (unsigned c = 0; c < 4; ++c) biff::label_sst(cells, 0, c, c);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c].empty()) continue;
            shared.push_back(utf8_to_utf16(rows[r][c]));
            // Row 0 holds the heading, so a post row r is written as sheet row r + 1.
            biff::label_sst(cells, static_cast<unsigned>(r + 1), static_cast<unsigned>(c),
                            static_cast<std::uint32_t>(shared.size() - 1));
        }
    }
    const auto file = biff::compound_file(biff::workbook({}, shared, {{u"Sheet1", 0, cells}}));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

void write_settings(const fs::path& program_dir, const std::string& name,
                    const std::string& password, const std::string& aid, const std::string& time) {
    const std::string path = (program_dir / "post.ini").string();
    const std::string section = cp936("配置名");
    ini::write_value(path, section, "name", cp936(name));
    ini::write_value(path, section, "pw", secret::seal(cp936(password)).value());
    ini::write_value(path, section, "aid", cp936(aid));
    ini::write_value(path, section, "time", time);
}

Sandbox::Sandbox(const std::string& name) {
    // The pid keeps test processes that run at the same time apart, and the counter keeps two
    // sandboxes with the same name in one process apart.
    static std::atomic<int> counter{0};
    root = fs::temp_directory_path() / ("pushdesk-cli-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter++) + "-" + name);
    // Clears anything left at this path by an earlier process that had the same pid and count.
    fs::remove_all(root);
    program_dir = root / "program";
    fs::create_directories(program_dir);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // Run locks stay inside the sandbox too, whatever session the tests run in.
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::unsetenv("PUSHDESK_PASSWORD");
    // The path at which tests look for the send journal, below the sandbox's XDG_DATA_HOME.
    journal = root / "data" / "pushdesk" / "journal.sqlite3";
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(root, ec);
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
    static std::atomic<int> counter{0};
    const fs::path base =
        fs::temp_directory_path() /
        ("pushdesk-child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    out_ = base.string() + ".out";
    err_ = base.string() + ".err";
    pid_ = ::fork();
    if (pid_ == 0) {
        // Any setup failure in the child ends it with 127, the same code a failed execv gives, so
        // the parent sees it as exit code 127.
        if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) {
            ::_exit(127);
        }
        // No terminal: the password can never be asked for, and the run logs plainly.
        if (!std::freopen("/dev/null", "r", stdin)) ::_exit(127);
        for (const auto& e : env) {
            if (e.find('=') == std::string::npos) {
                ::unsetenv(e.c_str());
            } else {
                ::putenv(const_cast<char*>(e.c_str()));
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

Child::~Child() {
    // A child that was never waited for is killed and reaped, so no process outlives the test or
    // stays a zombie.
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(out_, ec);
    fs::remove(err_, ec);
}

void Child::kill(int signal) {
    ::kill(pid_, signal);
}

Finished Child::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    // exit_code stays -1 and signal stays 0 unless the status reports them.
    Finished f;
    if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
    // The files are read only after the child has ended, so they hold all of its output.
    f.out = read_file(out_);
    f.err = read_file(err_);
    return f;
}

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
    // After wait, the destructor only removes the output files.
    Child child(program, args, env);
    return child.wait();
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace pushdesk::clitest
