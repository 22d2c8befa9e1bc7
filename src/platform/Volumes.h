#ifndef QUORVANTA_PLATFORM_VOLUMES_H_
#define QUORVANTA_PLATFORM_VOLUMES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// The space of the volume that holds a path, in bytes.
struct VolumeSpace {
  uint64_t freeToCaller = 0;  // what an unprivileged writer may still use
  uint64_t total = 0;
};

// Queries the volume that holds path ('\' reads as '/'). Returns 0, or the
// errno of the failed query with *space unchanged.
int volumeSpace(const std::string& path, VolumeSpace* space);

// The mount points of real file systems, in the order of the mount table
// (procRoot()/self/mounts), each once. Left out: pseudo file systems (proc,
// sysfs, cgroup, devpts, ...) and memory file systems mounted below /dev,
// /proc, /run or /sys (runtime mounts such as /dev/shm). An unreadable table
// gives an empty list.
std::vector<std::string> realFileSystemMountPoints();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_VOLUMES_H_
