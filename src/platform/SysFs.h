#ifndef QUORVANTA_PLATFORM_SYSFS_H_
#define QUORVANTA_PLATFORM_SYSFS_H_

#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// The root of the sys file system, "/sys" unless set.
std::string sysRoot();
// Points every sysfs read at another directory (fixtures); empty restores "/sys".
void setSysRoot(const std::string& root);

// The first line of a file below the root, without its line end; false when
// it cannot be read. Only a regular file is read, and only its first 4096
// bytes.
bool readSysValue(const std::string& relativePath, std::string* value);

// True when something exists at the path below the root.
bool sysPathExists(const std::string& relativePath);

// Names in a directory below the root ("." and ".." left out), unsorted;
// false when it cannot be listed.
bool listSysDirectory(const std::string& relativePath, std::vector<std::string>* names);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SYSFS_H_
