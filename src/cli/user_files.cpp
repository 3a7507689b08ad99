#include "base/user_dirs.h"
#include "cli/cli.h"
#include "cli/common.h"
#include "http/web_request.h"
#include "journal/journal.h"
#include "settings/secret.h"

namespace pushdesk::cli {

namespace {

void warn_if_missing(const Environment& env, const UserPath& where, const char* lost) {
    if (!where)
        print(env.err, "pushdesk: warning: " + std::string(lost) + ": " + where.error() + "\n");
}

}  // namespace

void locate_user_files(Environment& env) {
    const UserPath journal = journal::default_path();
    env.journal_path = journal.path();
    // Said before anything is done, so a run without them is the user's choice.
    warn_if_missing(env, journal, "the send journal is not kept");
    warn_if_missing(env, secret::key_path(), "a stored password can be neither opened nor sealed");
    warn_if_missing(env, default_cookie_store_path(), "cookies are not kept between runs");
}

}  // namespace pushdesk::cli
