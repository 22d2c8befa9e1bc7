/*
 * Answers a query for the objects of a WMI class. The namespace and class names are matched
 * without regard to case and replaced by the spelling held here; objects made from the mount table
 * are then appended to the caller's vector, followed by those parsed from the class's file under
 * the state directory. The iSCSI class has no mount-table part. What the vector already held stays
 * in front.
 */
#include "platform/WmiClasses.h"

#include <strings.h>

#include <sstream>

#include "platform/Directories.h"
#include "platform/FileSystem.h"
#include "platform/HostNames.h"
#include "platform/Volumes.h"

namespace quorvanta {
namespace platform {

namespace {

const char kCimv2[] = "ROOT\\CIMV2";
const char kWmi[] = "ROOT\\WMI";
const char kMountPoint[] = "Win32_MountPoint";
const char kNetworkConnections[] = "Win32_SystemNetworkConnections";
const char kMappedDisk[] = "Win32_MappedLogicalDisk";
const char kIscsiDevices[] = "MSiSCSIInitiator_PersistentDevices";

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A text as it stands between the quotes of an object path.
std::string pathQuoted(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // The escape goes before the character it protects: a\b"c becomes a\\b\"c.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::unique_ptr<WmiObject> objectWith(const std::string& property, const std::string& value) {
  std::unique_ptr<WmiObject> object(new WmiObject());
  object->set(property, value);
  return object;
}

// Expects the canonical class name. Each volume gives at most one object, because the branches
// exclude each other by class. A local volume whose root is a file, not a directory, gives none,
// since the object path names a directory.
void addVolumeObjects(const std::string& className,
                      std::vector<std::unique_ptr<WmiObject>>* objects) {
  std::vector<MountedVolume> volumes;
  listMountedVolumes(&volumes);
  std::string host;
  computerName(&host);
  for (const MountedVolume& volume : volumes) {
    if (sameName(className, kMountPoint) && !volume.isNetwork() && volume.rootIsDirectory) {
      objects->push_back(objectWith(
          "Directory", "Win32_Directory.Name=\"" + pathQuoted(volume.mountPoint) + "\""));
    } else if (sameName(className, kNetworkConnections) && volume.isNetwork()) {
      // For host web1, device nas:/data and mount point /mnt/data the path ends in Name="nas:/data
      // (/mnt/data)". Device and mount point are escaped separately; the host is inserted as it
      // is.
      objects->push_back(objectWith(
          "PartComponent", "\\\\" + host + "\\root\\cimv2:Win32_NetworkConnection.Name=\"" +
                               pathQuoted(volume.device) + " (" +
                               pathQuoted(volume.mountPoint) + ")\""));
    } else if (sameName(className, kMappedDisk) && volume.isNetwork()) {
      std::unique_ptr<WmiObject> object = objectWith("Name", volume.mountPoint);
      object->set("ProviderName", volume.device);
      objects->push_back(std::move(object));
    }
  }
}

void addStoredObjects(const std::string& className,
                      std::vector<std::unique_ptr<WmiObject>>* objects) {
  std::string content;
  // A file that cannot be read adds no objects, and the class still counts as known to the caller.
  if (!readFile(stateDirectory() + "/wmi/" + className, content)) return;
  std::istringstream lines(content);
  std::string line;
  std::unique_ptr<WmiObject> object;
  while (std::getline(lines, line)) {
    // Drops the carriage return of a CRLF ending, so that a line holding nothing else still
    // separates objects.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      // The move leaves the pointer null, so several empty lines in a row add no empty objects.
      if (object) objects->push_back(std::move(object));
      continue;
    }
    if (!object) object.reset(new WmiObject());
    // Only the first equals sign splits: "A=b=c" sets A to "b=c", and "A=" sets an empty text, not
    // a null.
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) {
      object->setNull(line);
    } else {
      object->set(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  // The last object needs no empty line after it.
  if (object) objects->push_back(std::move(object));
}

}  // namespace

bool wmiClassObjects(const std::string& namespaceName, const std::string& className,
                     std::vector<std::unique_ptr<WmiObject>>* objects) {
  const char* const cimv2Classes[] = {kMountPoint, kNetworkConnections, kMappedDisk};
  std::string canonical;  // the class's own spelling names its store file
  if (sameName(namespaceName, kCimv2)) {
    for (const char* known : cimv2Classes) {
      if (sameName(className, known)) canonical = known;
    }
  } else if (sameName(namespaceName, kWmi) && sameName(className, kIscsiDevices)) {
    canonical = kIscsiDevices;
  }
  if (canonical.empty()) return false;
  if (canonical != kIscsiDevices) addVolumeObjects(canonical, objects);
  addStoredObjects(canonical, objects);
  return true;
}

}  // namespace platform
}  // namespace quorvanta
