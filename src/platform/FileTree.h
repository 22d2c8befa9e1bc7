#ifndef QUORVANTA_PLATFORM_FILETREE_H_
#define QUORVANTA_PLATFORM_FILETREE_H_

#include <ctime>
#include <string>

namespace quorvanta {
namespace platform {

// Removes the path and, for a directory, everything below it, read-only
// files included. Symbolic links are removed, never followed. True when the
// path no longer exists afterwards.
bool removeTree(const std::string& path);

// Creates the directory and any missing parents; true when it exists after.
bool makeDirectories(const std::string& path);

// Changes the process's current directory.
bool changeDirectory(const std::string& path);

// Sets the last-write time of the file at path (a link there is not
// followed), keeping its last-access time. Silent.
void setFileWriteTime(const std::string& path, std::time_t when);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_FILETREE_H_
