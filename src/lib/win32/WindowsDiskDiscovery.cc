// The disk discovery of WindowsDataRetriever: seven sources merged into one
// record per storage.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "lib/Utils.h"
#include "lib/win32/DiskNames.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "lib/win32/metrics/CommandRunner.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace quorvanta {

namespace {

// A marker text, not a path: mergeDisk drops a record whose mount or description equals it.
const char kNotAvailable[] = "<Not Available>";
const char kOther[] = "OTHER";
const char kNetworkDisk[] = "NETWORK_DISK";
// Compared with the exception's message in collectLunDisks, so it must match the command runner's
// wording exactly.
const char kNoOutput[] = "command returns no output";

std::string storageTypeOf(int driveType) {
  switch (driveType) {
    case platform::kDriveFixed: return "FIXED_DISK";
    case platform::kDriveCdrom: return "COMPACT_DISC";
    case platform::kDriveRemovable: return "DRIVE_REMOVABLE";
    case platform::kDriveRemote: return kNetworkDisk;
    case platform::kDriveRamdisk: return "RAM_DISK";
    // The fallback type also matters to merging: mergeDisk compares a record's name with the
    // stored aliases only for this type.
    default: return kOther;
  }
}

// A record whose name is also its assetname, description and mount.
DiskInfo diskNamed(const std::string& name, const std::string& storageType) {
  DiskInfo disk;
  disk.name = name;
  disk.assetname = name;
  disk.description = name;
  disk.mount = name;
  disk.storageType = storageType;
  disk.index = "1";
  return disk;
}

// The value text of a property; empty for a null or missing one.
std::string propertyText(const platform::WmiObject& object, const char* property) {
  platform::ComString value;
  bool isNull = true;
  if (!platform::succeeded(object.get(property, &value, &isNull)) || isNull) return "";
  std::string narrow;
  narrow.reserve(value.size());
  // Keeps the low byte of each UTF-16 unit, the reverse of toBstr: 0x00E9 comes back as 0xE9, but
  // 0x20AC is reduced to 0xAC.
  for (char16_t unit : value) narrow += static_cast<char>(unit & 0xFF);
  return narrow;
}

// Reads a property and logs it, after the label, when it has a value.
std::string loggedProperty(const platform::WmiObject& object, const char* property,
                           const char* label) {
  std::string value = propertyText(object, property);
  if (!value.empty()) QV_LOG_DEBUG(label << value);
  return value;
}

// Runs the body and answers its result, or false if it threw. Nothing thrown gets past this point,
// so one bad record or source does not end the whole discovery.
template <typename Body>
bool loggingFailures(Body body) {
  try {
    return body();
  } catch (const Exception& e) {
    QV_LOG_ERROR("Exception exception caught, ignoring.");
    QV_LOG_DEBUG("Exception exception caught:" << e.getMessage());
  } catch (...) {
    QV_LOG_ERROR("Generic exception ... caught, ignoring.");
  }
  return false;
}

// The path that names a mounted volume, with a trailing separator.
std::string volumePath(const std::string& mountPoint) {
  // With the separator in place, a prefix test respects folder borders: "/data/" is not a prefix
  // of "/database/", whereas "/data" would be.
  return !mountPoint.empty() && mountPoint.back() == '/' ? mountPoint : mountPoint + "/";
}

// The mount points inside the volume: each volume mounted on a folder whose
// nearest enclosing volume it is, as a path relative to it with a trailing
// separator.
std::vector<std::string> mountPointsInside(const platform::MountedVolume& volume,
                                           const std::vector<platform::MountedVolume>& all) {
  std::vector<std::string> inside;
  const std::string base = volumePath(volume.mountPoint);
  for (const platform::MountedVolume& other : all) {
    if (!other.rootIsDirectory) continue;
    const std::string path = volumePath(other.mountPoint);
    // The length test also rules out the volume itself, whose path equals the base.
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) continue;
    bool nearer = false;
    for (const platform::MountedVolume& between : all) {
      const std::string middle = volumePath(between.mountPoint);
      // A volume strictly between the two makes the outer one no longer the nearest. With "/",
      // "/mnt" and "/mnt/a" mounted, the base "/" gets only "mnt/", and "a/" belongs to the base
      // "/mnt/".
      nearer = nearer || (middle.size() > base.size() && middle.size() < path.size() &&
                          middle.compare(0, base.size(), base) == 0 &&
                          path.compare(0, middle.size(), middle) == 0);
    }
    if (!nearer) inside.push_back(path.substr(base.size()));
  }
  return inside;
}

std::mutex runnerLock;

WindowsDataRetriever::CommandRunner& commandRunner() {
  // Allocated once and not freed, so the runner can still be used while static objects are being
  // destroyed at exit.
  static WindowsDataRetriever::CommandRunner* runner = new WindowsDataRetriever::CommandRunner();
  return *runner;
}

std::string runCommand(const MetricCommand& command) {
  WindowsDataRetriever::CommandRunner runner;
  {
    std::lock_guard<std::mutex> guard(runnerLock);
    // The runner is copied under the lock and called outside it, so a slow command does not block
    // setCommandRunnerForTesting, and replacing the runner does not disturb a call in progress.
    runner = commandRunner();
  }
  return runner ? runner(command) : runRemoteCommand(command);
}

}  // namespace

void WindowsDataRetriever::setCommandRunnerForTesting(const CommandRunner& runner) {
  std::lock_guard<std::mutex> guard(runnerLock);
  commandRunner() = runner;
}

void WindowsDataRetriever::clearCache() { disks_.clear(); }

bool WindowsDataRetriever::getDisks(std::vector<DiskInfo*>& disks, std::string&) {
  // Drops what an earlier run may have left behind: an exception from the LUN source leaves this
  // method before handOutDisks empties the map.
  disks_.clear();
  // The order of the sources sets their priority: the first record for a storage stays, and a
  // later match can only lengthen its description. The LUN records come first, while the map is
  // empty.
  collectLunDisks();
  onDiskSourceDone();
  collectDriveDisks();
  onDiskSourceDone();
  collectVolumeDisks();
  onDiskSourceDone();
  collectIscsiDisks();
  onDiskSourceDone();
  collectNetworkConnectionDisks();
  onDiskSourceDone();
  collectMappedDisks();
  onDiskSourceDone();
  // Only this last source decides the answer. A failure in the others is not reported, and the
  // records found so far are handed out either way.
  bool result = collectMountPointDisks();
  onDiskSourceDone();
  handOutDisks(disks);
  return result;
}

void WindowsDataRetriever::handOutDisks(std::vector<DiskInfo*>& disks) {
  // release passes ownership to the caller, who must delete the records; the null pointers left in
  // the map are then cleared away. Records already in the vector are kept.
  for (auto& entry : disks_) disks.push_back(entry.second.release());
  disks_.clear();
}

// The storage tool runs only when it is installed on the search path; an
// empty listing means no LUNs.
bool WindowsDataRetriever::collectLunDisks() {
  std::string tool;
  if (!platform::findOnSearchPath("sdcli", &tool)) return true;
  MetricCommand command;
  command.metric_ = "host";
  command.function_ = "run";
  // The path goes into a shell command line, so it is quoted to stay one word even if it contains
  // blanks.
  command.args_.push_back(platform::shellQuoted(tool) + " disk list");
  std::string listing;
  try {
    listing = runCommand(command);
  } catch (const ProcessingException& e) {
    // A tool that prints nothing is reported as an exception with this message and counts as an
    // empty listing. Other failures go on to the caller of getDisks.
    if (e.getMessage() != kNoOutput) throw;
  }
  mergeLunListing(listing);
  return true;
}

void WindowsDataRetriever::mergeLunListing(const std::string& listing) {
  const std::string pathTag = "LUN Path:";
  const std::string mountTag = "Mount points:";
  std::vector<std::string> lines;
  splitByDelimiters(listing, lines, "\n");
  // Collects one LUN across lines: the path line fills the description, and the mount line after
  // it completes the record and merges it. A path line with no mount line after it adds nothing.
  DiskInfo pending;
  for (const std::string& line : lines) {
    std::string::size_type at;
    if ((at = line.find(pathTag)) != std::string::npos) {
      pending.description = removeControlBytes(trimSpaces(line.substr(at + pathTag.size())));
    } else if ((at = line.find(mountTag)) != std::string::npos) {
      pending.name = removeControlBytes(trimSpaces(line.substr(at + mountTag.size())));
      pending.assetname = pending.name;
      // The LUN path serves as the mount here. "LUN Path: /vol/a" followed by "Mount points: E:\"
      // gives mount and description "/vol/a" and name "E:\"; mergeDisk then swaps name and
      // description for storage.
      pending.mount = pending.description;
      pending.index = "1";
      pending.storageType = kOther;
      mergeDisk(pending, true);
      // Starts afresh, so a second mount line does not inherit the path of the LUN before it.
      pending = DiskInfo();
    }
  }
}

bool WindowsDataRetriever::collectDriveDisks() {
  return loggingFailures([this] {
    std::vector<platform::MountedVolume> volumes;
    platform::listMountedVolumes(&volumes);
    for (const platform::MountedVolume& volume : volumes) {
      // A file can be a mount target too; only directories count as drives.
      if (!volume.rootIsDirectory) continue;
      mergeDisk(diskNamed(volume.mountPoint, storageTypeOf(volume.driveType)), false);
    }
    return true;
  });
}

// The volumes are the mounted local file systems (not those that a network
// server or a user-space daemon serves, which may never answer); a volume's
// mount points are the volumes mounted in its folders. The progress lines go
// to the debug log.
bool WindowsDataRetriever::collectVolumeDisks() {
  return loggingFailures([this] {
    std::vector<platform::MountedVolume> mounted;
    if (!platform::listMountedVolumes(&mounted)) return false;
    std::vector<platform::MountedVolume> volumes;
    for (const platform::MountedVolume& volume : mounted) {
      if (!volume.mayNotAnswer()) volumes.push_back(volume);
    }
    // The filtered list is also what the nearest-volume search sees, so a volume left out above
    // neither appears as a mount point nor counts as an enclosing one.
    for (const platform::MountedVolume& volume : volumes) scanVolume(volume, volumes);
    return true;
  });
}

void WindowsDataRetriever::scanVolume(const platform::MountedVolume& volume,
                                      const std::vector<platform::MountedVolume>& volumes) {
  const std::string path = volumePath(volume.mountPoint);
  QV_LOG_DEBUG("Volume found is \"" << path << "\".");
  uint32_t flags = 0;
  // A failure skips this volume alone; the scan goes on with the next one.
  if (!platform::getVolumeInformation(volume.mountPoint, &flags)) {
    QV_LOG_DEBUG("Cannot read the information of volume " << path << ": " << strerror(errno)
                                                           << "; skipped");
    return;
  }
  if (!(flags & platform::kFileSupportsReparsePoints)) {
    QV_LOG_DEBUG("\tThis file system does not support volume mount points.");
    return;
  }
  std::vector<std::string> mountPoints = mountPointsInside(volume, volumes);
  if (mountPoints.empty()) QV_LOG_DEBUG("\tNo volume mount points found!");
  for (const std::string& mountPoint : mountPoints) {
    addMountPointDisk(path, mountPoint, path + mountPoint);
  }
}

void WindowsDataRetriever::addMountPointDisk(const std::string& volumePath,
                                             const std::string& mountPoint,
                                             const std::string& target) {
  QV_LOG_DEBUG("\tVolume mount point found is \"" << mountPoint << "\"");
  QV_LOG_DEBUG("\tTarget of the volume mount point is " << target << ".");
  // Name, description and mount become the relative path behind two backslashes, while assetname
  // keeps the full path: for "data/" inside "/" they are "\\data/" and "/data/".
  DiskInfo disk = diskNamed("\\\\" + mountPoint, kOther);
  disk.assetname = volumePath + mountPoint;
  mergeDisk(disk, false);
}

bool WindowsDataRetriever::runWmiQuery(const platform::WmiServices* services, const char* query,
                                       bool stopOnError, bool endOnFailure,
                                       const WmiObjectHandler& handle) {
  // The pointer is null when the connection made in the constructor failed; the source then adds
  // no disks.
  if (services == nullptr) return false;
  std::unique_ptr<platform::WmiEnumerator> enumerator;
  lastComResult_ = services->execQuery(
      "WQL", query, platform::kWbemFlagForwardOnly | platform::kWbemFlagReturnImmediately,
      &enumerator);
  if (!platform::succeeded(lastComResult_)) {
    QV_LOG_DEBUG("Query \"" << query << "\" failed. Error code = 0x" << std::hex
                            << static_cast<uint32_t>(lastComResult_) << std::dec);
    return false;
  }
  while (true) {
    std::unique_ptr<platform::WmiObject> object;
    platform::HResult result = enumerator->next(platform::kWbemInfinite, &object);
    // A missing object ends the loop in both modes. stopOnError also ends it on a status other
    // than success that comes with an object, and that object is not handled.
    if (!object || (stopOnError && result != platform::kOk)) break;
    bool handled = loggingFailures([&] {
      handle(*object);
      return true;
    });
    // By default an object whose handler threw is skipped and the next one is read; endOnFailure
    // gives up the rest instead.
    if (!handled && endOnFailure) break;
  }
  // True means that the query was accepted, even if the loop ended early or found nothing.
  return true;
}

bool WindowsDataRetriever::collectIscsiDisks() {
  return runWmiQuery(wmiServices_.get(), "Select * from MSiSCSIInitiator_PersistentDevices",
                     false, true, [this](const platform::WmiObject& object) {
                       std::string path = loggedProperty(object, "DevicePath", " DevicePath : ");
                       mergeDisk(diskNamed(cleanWmiPath(path), kOther), false);
                     });
}

bool WindowsDataRetriever::collectNetworkConnectionDisks() {
  return runWmiQuery(
      cimv2Services_.get(), "Select * from Win32_SystemNetworkConnections", true, false,
      [this](const platform::WmiObject& object) {
        std::string part = loggedProperty(object, "PartComponent", " Part Component : ");
        std::string share, local;
        // The association names both ends in one text. The local name identifies the record, and
        // the share becomes its description, so it can replace a shorter description of a disk
        // already in the map.
        splitNetworkConnection(part, &share, &local);
        DiskInfo disk = diskNamed(local, kNetworkDisk);
        disk.description = share;
        mergeDisk(disk, false);
      });
}

bool WindowsDataRetriever::collectMappedDisks() {
  return runWmiQuery(cimv2Services_.get(), "Select * from Win32_MappedLogicalDisk", true, false,
                     [this](const platform::WmiObject& object) {
                       DiskInfo disk =
                           diskNamed(loggedProperty(object, "Name", " Name : "), kNetworkDisk);
                       disk.description =
                           loggedProperty(object, "ProviderName", " Provider Name : ");
                       mergeDisk(disk, false);
                     });
}

bool WindowsDataRetriever::collectMountPointDisks() {
  return runWmiQuery(cimv2Services_.get(), "Select * from Win32_MountPoint", false, false,
                     [this](const platform::WmiObject& object) {
                       std::string directory =
                           loggedProperty(object, "Directory", " Directory : ");
                       // This query lists the mount directories; cleanWmiPath turns the object
                       // reference into the path that the map's keys are compared with.
                       mergeDisk(diskNamed(cleanWmiPath(directory), kOther), false);
                     });
}

void WindowsDataRetriever::mergeDisk(const DiskInfo& record, bool lun) {
  loggingFailures([&] {
    std::string mount = removeControlBytes(record.mount);
    const std::string description = removeControlBytes(record.description);
    const std::string name = removeControlBytes(record.name);
    std::string withSeparator;  // a drive path with its trailing backslash
    std::string folder;         // a drive folder's path, upper-cased, with one
    std::string::size_type colon = mount.find(':');
    // Takes paths with a colon among the first three characters; without a colon, find gives npos,
    // which is far above 2. "C:\data" yields withSeparator "C:\data\" and folder "\DATA\"; "C:\"
    // yields mount "C:" and withSeparator "C:\". A bare "Z:" is too short and is compared as it
    // stands.
    if (mount.size() >= 3 && colon <= 2) {
      withSeparator = mount;
      if (mount.back() == '\\') {
        mount.pop_back();
      } else {
        withSeparator = mount + "\\";
        folder = upperCased(mount.substr(colon + 1) + "\\");
      }
    } else if (mount == kNotAvailable) {
      // The value returned inside this body goes only to loggingFailures, and mergeDisk ignores
      // it: returning here simply drops the record.
      return true;  // other paths are compared exactly: /data and /DATA are two mounts
    }
    if (description == kNotAvailable) return true;

    // Taken before anything is inserted, because the first record is stored under a different key
    // and, for a LUN, with a differently treated assetname.
    const bool first = disks_.empty();
    if (!first) {
      std::string matched;
      // The first candidate that is a key wins. Both drive forms are needed since the keys differ:
      // a first record "C:\" is stored with its backslash, a later "D:\" without it.
      for (const std::string& candidate : {mount, withSeparator, description, folder}) {
        // The two derived forms stay empty for paths that are not drive paths, and must not match
        // an entry whose key is empty.
        if (!candidate.empty() && disks_.count(candidate) != 0) {
          matched = candidate;
          break;
        }
      }
      std::string longer = description;
      if (matched.empty()) {
        // The unescaped description is a last attempt, made only when no candidate matched. If it
        // matches, it is also the form used in the length comparison below.
        longer = unescapeBackslashes(description);
        if (disks_.count(longer) != 0) matched = longer;
      }
      if (!matched.empty()) {
        DiskInfo& entry = *disks_[matched];
        // A match changes nothing but the description, and only for a strictly longer one:
        // "\\srv\share" with 11 characters replaces "C:\" with 3, while equal lengths keep the old
        // text.
        if (entry.description.size() < longer.size()) entry.description = longer;
        return true;
      }
      // Uses the name as it came in, before control bytes are removed. An empty name also matches
      // here if some entry has an empty alias, and the record is dropped.
      if (record.storageType == kOther && findDiskByAlias(record.name)) return true;
    }

    std::unique_ptr<DiskInfo> stored(new DiskInfo());
    // Cleaned again from the record because the local mount may have lost its trailing backslash:
    // "D:\" is stored in full although its key is "D:".
    stored->mount = removeControlBytes(record.mount);
    stored->alias = removeControlBytes(record.alias);
    stored->storageType = record.storageType;
    stored->index = record.index;
    if (lun) {
      // A LUN is stored with its path as the name and its mount point as the description, the
      // reverse of how mergeLunListing filled the record.
      stored->name = description;
      // Only the first record in the map has its assetname cleaned of control bytes; a later LUN
      // keeps it unchanged, apart from the marker, which loses its angle brackets.
      stored->assetname = first ? removeControlBytes(record.assetname)
                        : record.assetname == kNotAvailable ? "Not Available"
                                                            : record.assetname;
      stored->description = removeControlBytes(record.assetname);
    } else {
      stored->name = name;
      stored->assetname = removeControlBytes(record.assetname);
      stored->description = description;
    }
    // LUNs and the first record are keyed by name, later ones by the shortened mount, and the
    // lookup above depends on these forms. If the key is taken, the new record is freed.
    disks_.emplace(lun || first ? name : mount, std::move(stored));  // a taken key keeps its entry
    return true;
  });
}

bool WindowsDataRetriever::findDiskByAlias(const std::string& alias) const {
  // The map is ordered by path, not alias, so this checks the entries one by one. The comparison
  // is exact, including case.
  for (const auto& entry : disks_) {
    if (entry.second->alias == alias) return true;
  }
  return false;
}

}  // namespace quorvanta
