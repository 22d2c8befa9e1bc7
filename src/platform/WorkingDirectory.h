#ifndef QUORVANTA_PLATFORM_WORKINGDIRECTORY_H_
#define QUORVANTA_PLATFORM_WORKINGDIRECTORY_H_

#include <string>

namespace quorvanta {
namespace platform {

// The path as this system opens it ('\' read as '/'), made absolute against
// the current working directory when it is relative. Empty stays empty.
std::string absolutePath(const std::string& path);

// The working directory the process started in.
const std::string& startupDirectory();

// A relative path joined to the start-up directory and read as this system
// opens it, so that a later change of directory does not move it; a path
// that begins with a separator unchanged. A drive-letter path ("C:\x") is
// relative here.
std::string fromStartupDirectory(const std::string& path);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_WORKINGDIRECTORY_H_
