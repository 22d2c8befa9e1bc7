#ifndef QUORVANTA_PLATFORM_PATHS_H_
#define QUORVANTA_PLATFORM_PATHS_H_

#include <string>

namespace quorvanta {
namespace platform {

// Both '\' and '/' separate path parts.
bool isPathSeparator(char c);

// The directory that holds the running program's file, with a trailing '/'.
std::string programDirectory();

// The first executable regular file named name in a directory of $PATH,
// taking only absolute directories (an empty or relative entry, which would
// mean the current directory, is passed over). False when there is none.
bool findOnSearchPath(const std::string& name, std::string* path);

// Makes programDirectory answer the given directory; empty restores the
// real one. Set it before other threads ask.
void setProgramDirectoryForTesting(const std::string& directory);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PATHS_H_
