#ifndef QUORVANTA_PLATFORM_FILESYSTEM_H_
#define QUORVANTA_PLATFORM_FILESYSTEM_H_

#include <string>

namespace quorvanta {
namespace platform {

// The name as this system opens it: every '\' is read as '/'.
std::string nativePath(const std::string& path);

// Reads the whole file into bytes; false when it cannot be opened or read
// (a directory included), bytes then unchanged.
bool readFile(const std::string& path, std::string& bytes);

// Replaces the file at path with exactly these bytes, or leaves it as it was:
// the bytes go to a new file in the same directory, are flushed to disk and
// the new file is renamed over the old one. An existing file's mode is kept.
// Returns false, with nothing changed, when any step fails.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

// The descriptor when it is open on a regular file; otherwise it is closed,
// and -1 with errno EINVAL. Also -1 for -1.
int regularFileOnly(int fd);

// Opens a regular file for reading without following a link in its last
// part and without waiting on a FIFO: the descriptor (the caller's), or -1
// with errno set, also for anything that is not a regular file.
int openRegularFileForReading(const std::string& path);

// True when something (of any type) exists at path.
bool pathExists(const std::string& path);

bool removeFile(const std::string& path);

// Moves from over to; an existing file at to is replaced in one step.
bool renameFile(const std::string& from, const std::string& to);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_FILESYSTEM_H_
