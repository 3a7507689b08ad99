// A program folder with post.ini and a workbook, private XDG folders, and child processes
// of the command line with their output in files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pushdesk::clitest {

namespace fs = std::filesystem;

// Rows of four UTF-8 cells under a heading row, as a BIFF8 workbook.
void write_workbook(const fs::path& path, const std::vector<std::vector<std::string>>& rows);

// [配置名] with name, the password sealed, aid and time.
void write_settings(const fs::path& program_dir, const std::string& name,
                    const std::string& password, const std::string& aid, const std::string& time);

// A private folder that holds the program folder and XDG_CONFIG_HOME / XDG_DATA_HOME
// (set in this process, so children inherit them).
class Sandbox {
  public:
    explicit Sandbox(const std::string& name);
    ~Sandbox();
    fs::path root, program_dir, journal;
};

struct Finished {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

class Child {
  public:
    // `args` without the program name; `env` entries are "NAME=value" added for the child,
    // or a bare "NAME" taken away from it.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
    ~Child();
    pid_t pid() const { return pid_; }
    void kill(int signal);
    Finished wait();

  private:
    pid_t pid_ = -1;
    fs::path out_, err_;
    bool waited_ = false;
};

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});

std::string read_file(const fs::path& path);

}  // namespace pushdesk::clitest
