// The command line as a program: what the entry starts when it is given arguments.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli.h"

namespace pushdesk::cli {

int run_command_line(int argc, char* argv[]) {
    Environment env;
    env.service_host = PUSHDESK_SERVICE_HOST;
    std::error_code ec;
    env.program_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    env.version = PUSHDESK_VERSION;
    locate_user_files(env);
    return main(std::vector<std::string>(argv, argv + argc), env);
}

}  // namespace pushdesk::cli
