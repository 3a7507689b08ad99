// Whole-file reads and writes on descriptors, retried through interruptions and short
// transfers, for the writers in this folder and the readers above it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pushdesk::file_io {

// Writes all of `content` at `offset`. False (errno set) when a write fails.
bool write_at(int fd, std::string_view content, off_t offset);

// Reads `fd` from its start to its end into `content`, sized once from the file.
bool read_whole(int fd, std::string& content);

// The content of `path` when it is a regular file. It is opened without waiting, so a FIFO
// or a device in its place reads as no file at all.
bool read_regular_file(const std::string& path, std::string& content);

// Flushes a folder's entries (a rename, a link or an unlink in it) to the disk.
void sync_folder(const std::string& folder);

// The folder part of a path ("." for a bare name) and the name part.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

}  // namespace pushdesk::file_io
