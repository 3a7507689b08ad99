// Rewriting a file in its own place, for a file the user may write in a folder that takes
// no new file (so no atomic replacement there). The write itself can be cut, so a flushed
// copy of the old content and a marker naming the file wait in a folder of the user's
// until the new content is flushed; recover() puts the old content back after a cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pushdesk::in_place {

// Rewrites the existing regular file `path` with `content` and flushes it. The copy and
// the marker go to `keep_folder` (made when missing) first; without them nothing is
// written. A cut write still waiting there is put back before the new one starts. Writers
// and recover() of one file take turns (a lock on the file). False (errno set) when the
// file was not written.
bool write(const std::string& path, std::string_view content, const std::string& keep_folder);

enum class Recovery {
    nothing,    // no cut write of this file is waiting
    restored,   // a cut write was undone: the file holds its old content again
    completed,  // the write had finished before the cut: its content stays
    failed,     // a cut write waits but could not be undone (the file stays as it is)
};

// Looks for a cut write of `path` in `keep_folder` and undoes it. Cheap when there is none.
Recovery recover(const std::string& path, const std::string& keep_folder);

// Where the copy and the marker of `path` are kept: their names carry the file's name and
// a digest of its full path, so two files of the same name never share them. nullopt when
// `path` does not exist.
struct KeptFiles {
    std::string copy;
    std::string marker;
};
std::optional<KeptFiles> kept_files(const std::string& path, const std::string& keep_folder);

}  // namespace pushdesk::in_place
