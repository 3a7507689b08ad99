// Replacing a file so that a reader, or a process killed mid-save, only ever sees the old
// file or the new one: every writer of ours (settings, key, cookies, the copies kept
// during an in-place write) goes through here.
#pragma once

#include <string>
#include <string_view>

namespace pushdesk::atomic_file {

// The file a path finally names once its symbolic links are followed (a relative link text
// is taken from the link's folder); the path itself when it is no link. The target need not
// exist. Empty for a loop or a link that cannot be read.
std::string resolve_links(const std::string& path);

// Writes `content` as `path`: into a locked temporary file in the same folder, flushed,
// given `mode`, renamed over `path`, and the folder flushed. Temporaries of `path` left by
// an earlier process that was killed are removed first. False when the folder cannot take
// a new file (errno tells why); `path` is then untouched.
bool replace(const std::string& path, std::string_view content, unsigned mode);

enum class Created { made, already_there, failed };

// Like replace(), but never over a file that is there already (another process may have
// made it meanwhile): then already_there, and that file is left as it is.
Created create_new(const std::string& path, std::string_view content, unsigned mode);

// Creates a locked temporary file beside `path` (its name starts with the name of `path`
// followed by ".save-"); the lock tells a live writer from a killed one. -1 on failure.
int create_temporary(const std::string& path, std::string& temp_path);

// Removes the temporaries of `path` whose writer is gone.
void remove_stale_temporaries(const std::string& path);

}  // namespace pushdesk::atomic_file
