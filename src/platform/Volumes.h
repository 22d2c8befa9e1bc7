#ifndef QUORVANTA_PLATFORM_VOLUMES_H_
#define QUORVANTA_PLATFORM_VOLUMES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Drive types, as the Windows drive-type query numbers them.
const int kDriveUnknown = 0;
const int kDriveRemovable = 2;
const int kDriveFixed = 3;
const int kDriveRemote = 4;
const int kDriveCdrom = 5;
const int kDriveRamdisk = 6;

// Volume flag: the file system can hold mount points of other volumes.
const uint32_t kFileSupportsReparsePoints = 0x80;

// One mounted real file system.
struct MountedVolume {
  std::string device;      // the mount's source: a device, a share, ...
  std::string mountPoint;  // absolute path
  std::string fileSystem;  // its type, e.g. "ext4", "nfs4"
  int driveType = kDriveUnknown;
  bool rootIsDirectory = false;  // false for a file bind-mounted on a file;
                                 // true unasked when mayNotAnswer()

  bool isNetwork() const { return driveType == kDriveRemote; }
  // Served by a network server or a user-space daemon (FUSE), either of which
  // may never answer: such a volume is not asked anything.
  bool mayNotAnswer() const {
    return isNetwork() || fileSystem == "fuse" || fileSystem.compare(0, 5, "fuse.") == 0;
  }
};

// The mounts of real file systems in <procfs>/self/mounts, in mount order,
// each mount point once (a later mount over the same point replaces the
// earlier one). Left out: pseudo file systems (proc, sysfs, cgroup, devpts,
// ...), anything mounted at or below /proc or /sys, and tmpfs-backed runtime
// mounts (tmpfs or ramfs at or below /run, /var/run or /dev). Drive types:
// network file systems remote, iso9660 and udf optical, tmpfs and ramfs RAM
// disk, a device whose <sysfs>/block entry says removable removable, anything
// else fixed. False, with errno set, when the mount table cannot be read.
bool listMountedVolumes(std::vector<MountedVolume>* volumes);

// The volume's flags (kFileSupportsReparsePoints: any Linux file system can
// hold mount points). False, with errno set, when the volume cannot be
// queried (statvfs fails).
bool getVolumeInformation(const std::string& mountPoint, uint32_t* flags);

// Space of the file system holding path, in bytes: free to an unprivileged
// caller (f_bavail), total (f_blocks) and free in all (f_bfree), each times
// the fragment size. False, with errno set, when statvfs fails.
struct VolumeSpace {
  uint64_t freeToCaller = 0;
  uint64_t total = 0;
  uint64_t totalFree = 0;
};
bool getVolumeSpace(const std::string& path, VolumeSpace* space);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_VOLUMES_H_
