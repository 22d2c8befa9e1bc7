/*
 * Lists mounted file systems that hold files of interest, classifies each as a kind of drive and
 * reports space. listMountedVolumes reads the mount table, filters it and keeps one entry per
 * mount point, and only then looks at devices and directories, so that dropped entries cost no
 * further lookups. The drive type comes from the file system's name where that settles it, and
 * otherwise from the disk's entry in sysfs.
 */
#include "platform/Volumes.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/ProcFs.h"
#include "platform/SysFs.h"

namespace quorvanta {
namespace platform {

namespace {

// Compared as whole names, so each "fuse." variant needs its own entry.
const char* const kPseudoFileSystems[] = {
    "autofs",   "binfmt_misc", "bpf",       "cgroup",    "cgroup2",         "configfs",
    "debugfs",  "devpts",      "devtmpfs",  "efivarfs",  "fusectl",         "hugetlbfs",
    "mqueue",   "nfsd",        "nsfs",      "proc",      "pstore",          "rootfs",
    "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",    "tracefs",         "fuse.lxcfs",
    "fuse.gvfsd-fuse", "fuse.portal"};

const char* const kNetworkFileSystems[] = {
    "nfs",    "nfs4",  "cifs",   "smb3",   "smbfs",       "ncpfs",          "afs",
    "ceph",   "9p",    "glusterfs", "lustre", "coda",      "davfs",          "fuse.sshfs",
    "fuse.glusterfs", "fuse.s3fs", "fuse.rclone"};

// N is deduced from the array, so a list can grow without a count to keep in step.
template <size_t N>
bool isOneOf(const std::string& name, const char* const (&names)[N]) {
  return std::any_of(names, names + N, [&](const char* known) { return name == known; });
}

// True when path is dir or lies below it.
bool isAtOrBelow(const std::string& path, const std::string& dir) {
  // The character after the prefix must be a slash, so "/process" does not count as below "/proc".
  return path == dir || (path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

bool isRealFileSystem(const MountedVolume& volume) {
  if (isOneOf(volume.fileSystem, kPseudoFileSystems)) return false;
  const std::string& point = volume.mountPoint;
  if (isAtOrBelow(point, "/proc") || isAtOrBelow(point, "/sys")) return false;
  // Memory-backed mounts are dropped only at the system's own places: a tmpfs on /tmp is kept, one
  // on /run/user/1000 is not.
  bool memoryBacked = volume.fileSystem == "tmpfs" || volume.fileSystem == "ramfs";
  return !(memoryBacked && (isAtOrBelow(point, "/run") || isAtOrBelow(point, "/var/run") ||
                            isAtOrBelow(point, "/dev")));
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// A field of the mount table: blanks, tabs, line feeds and backslashes come
// as a backslash and three octal digits.
std::string unescapeField(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // For "\040" the digits give (0 << 6) | (4 << 3) | 0 = 32, a blank. A backslash without three
    // octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The block device's name below <sysfs>/block: the device itself or, for a
// partition, the disk that holds it. Empty when there is none.
std::string blockDiskOf(const std::string& device) {
  if (device.compare(0, 5, "/dev/") != 0) return std::string();
  std::string path = device;
  char resolved[PATH_MAX];
  // Resolves names such as those in /dev/mapper, which are commonly links to the kernel's device
  // name. If that fails, the name from the mount table is used.
  if (realpath(device.c_str(), resolved) != nullptr) path = resolved;
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty()) return std::string();
  // Whole disks have their own entry in block, while partitions appear inside their disk's: "sda1"
  // is not found here, but the search below finds block/sda/sda1 and returns "sda".
  if (sysPathExists("block/" + name)) return name;
  std::vector<std::string> disks;
  listSysDirectory("block", &disks);
  for (const std::string& disk : disks) {
    if (sysPathExists("block/" + disk + "/" + name)) return disk;
  }
  return std::string();
}

int driveTypeOf(const MountedVolume& volume) {
  const std::string& type = volume.fileSystem;
  // Network types are settled first, before any device lookup.
  if (isOneOf(type, kNetworkFileSystems)) return kDriveRemote;
  if (type == "iso9660" || type == "udf") return kDriveCdrom;
  if (type == "tmpfs" || type == "ramfs") return kDriveRamdisk;
  std::string disk = blockDiskOf(volume.device);
  std::string removable;
  // A volume without a disk in sysfs, or whose flag cannot be read, counts as fixed.
  if (!disk.empty() && readSysValue("block/" + disk + "/removable", &removable) &&
      removable == "1") {
    return kDriveRemovable;
  }
  return kDriveFixed;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool listMountedVolumes(std::vector<MountedVolume>* volumes) {
  std::string table;
  if (!readProcFile("self/mounts", &table)) return false;
  std::vector<MountedVolume> found;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    // Splitting at blanks works because blanks inside a field are still escaped; unescaping has to
    // come afterwards.
    if (!(fields >> device >> point >> type)) continue;
    MountedVolume volume;
    volume.device = unescapeField(device);
    volume.mountPoint = unescapeField(point);
    volume.fileSystem = unescapeField(type);
    if (!isRealFileSystem(volume)) continue;
    // A later mount on the same point hides the earlier one, so the last listed wins and moves to
    // the end.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const MountedVolume& earlier) {
                                 return earlier.mountPoint == volume.mountPoint;
                               }),
                found.end());
    found.push_back(volume);
  }
  for (MountedVolume& volume : found) {
    volume.driveType = driveTypeOf(volume);
    // When mayNotAnswer() is true the directory is assumed, not looked up: stat on a mount whose
    // server is gone can block.
    volume.rootIsDirectory = volume.mayNotAnswer() || isDirectory(volume.mountPoint);
  }
  // Appended only now, so entries already in *volumes stay.
  volumes->insert(volumes->end(), found.begin(), found.end());
  return true;
}

bool getVolumeInformation(const std::string& mountPoint, uint32_t* flags) {
  struct statvfs info;
  // The call serves only to find out whether the path can be queried; the flags do not depend on
  // its result.
  if (statvfs(mountPoint.c_str(), &info) != 0) return false;
  *flags = kFileSupportsReparsePoints;
  return true;
}

bool getVolumeSpace(const std::string& path, VolumeSpace* space) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return false;
  // The counts are in units of f_frsize, not f_bsize, and f_bavail leaves out blocks reserved for
  // root. With 4096-byte units, 300000 free blocks and 250000 available, totalFree is 1228800000
  // and freeToCaller 1024000000. The cast makes the product 64 bits wide.
  space->freeToCaller = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  space->total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  space->totalFree = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return true;
}

}  // namespace platform
}  // namespace quorvanta
