// A write in place cut short the way a full disk or a crash cuts it: in a child process
// whose files may not grow past `limit` bytes, so the kept copy and the marker are down
// and the file holds only the first `limit` bytes of the new content.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/in_place.h"

namespace pushdesk::testing {

// True when the child's write failed, as it should, rather than finishing or crashing.
inline bool cut_write_in_place(const std::string& path, std::string_view content,
                               const std::string& keep_folder, rlim_t limit) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::_exit(in_place::write(path, content, keep_folder) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pushdesk::testing
