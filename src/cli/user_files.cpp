/*
 * Fills the environment with the places of the user's files. The mode decides where post.ini is,
 * and the journal takes its default path. Each location that could not be had is reported as a
 * warning on the error stream, and the run goes on without it.
 */
#include "base/user_dirs.h"
#include "cli/cli.h"
#include "cli/common.h"
#include "http/web_request.h"
#include "journal/journal.h"
#include "settings/secret.h"

namespace pushdesk::cli {

namespace {

// A UserPath that tests false carries the error that says why; nothing is printed otherwise.
void warn_if_missing(const Environment& env, const UserPath& where, const char* lost) {
    if (!where)
        print(env.err, "pushdesk: warning: " + std::string(lost) + ": " + where.error() + "\n");
}

}  // namespace

void locate_user_files(Environment& env, const FolderCheck& may_make_files) {
    env.mode = decide_mode(env.program_dir, may_make_files);
    const UserPath settings = settings_file_for(env.mode, env.program_dir);
    env.settings_file = settings.path();
    env.mode_description = describe_mode(env.mode, env.program_dir, settings);
    const UserPath journal = journal::default_path();
    env.journal_path = journal.path();
    // Said before anything is done, so a run without them is the user's choice.
    warn_if_missing(env, settings, "post.ini is not read");
    warn_if_missing(env, journal, "the send journal is not kept");
    warn_if_missing(env, secret::key_path(), "a stored password can be neither opened nor sealed");
    warn_if_missing(env, default_cookie_store_path(), "cookies are not kept between runs");
}

}  // namespace pushdesk::cli
