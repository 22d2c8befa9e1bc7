#ifndef QUORVANTA_PLATFORM_PATHS_H_
#define QUORVANTA_PLATFORM_PATHS_H_

#include <string>

namespace quorvanta {
namespace platform {

// Both '\' and '/' separate path parts.
bool isPathSeparator(char c);

// The directory that holds the running program's file, with a trailing '/'.
std::string programDirectory();

// Makes programDirectory answer the given directory; empty restores the
// real one. Set it before other threads ask.
void setProgramDirectoryForTesting(const std::string& directory);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PATHS_H_
