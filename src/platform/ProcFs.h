#ifndef QUORVANTA_PLATFORM_PROCFS_H_
#define QUORVANTA_PLATFORM_PROCFS_H_

#include <cstdint>
#include <map>
#include <string>

namespace quorvanta {
namespace platform {

// The root of the proc file system, "/proc" unless set.
std::string procRoot();
// Points every procfs read at another directory (fixtures); empty restores "/proc".
void setProcRoot(const std::string& root);

// Reads the whole file at a path below the root; false (errno set) when it cannot.
bool readProcFile(const std::string& relativePath, std::string* content);

// Reads "name: number ..." lines (meminfo, <pid>/io) of a file below the root:
// each name maps to the first number after its colon. Lines without one are skipped.
bool readProcValues(const std::string& relativePath, std::map<std::string, uint64_t>* values);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCFS_H_
