#ifndef QUORVANTA_PLATFORM_WMICLASSES_H_
#define QUORVANTA_PLATFORM_WMICLASSES_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/Com.h"

namespace quorvanta {
namespace platform {

// The objects of the WMI classes that the stand-in answers, from Linux data
// where it has an equivalent, followed by those of the fixture store:
// - ROOT\CIMV2 Win32_MountPoint: Directory `Win32_Directory.Name="<mount
//   point>"` for each mounted local file system;
// - ROOT\CIMV2 Win32_SystemNetworkConnections: PartComponent
//   `\\<host>\root\cimv2:Win32_NetworkConnection.Name="<share> (<mount
//   point>)"` for each mounted network file system;
// - ROOT\CIMV2 Win32_MappedLogicalDisk: Name (the mount point) and
//   ProviderName (the share) for each mounted network file system;
// - ROOT\WMI MSiSCSIInitiator_PersistentDevices: the fixture store only.
// Inside the quoted names of object paths a backslash or a double quote is
// escaped by a backslash.
//
// The fixture store is the directory <state directory>/wmi: a file named
// after a class holds its objects, separated by empty lines, one property a
// line as "Name=value" ("Name" alone: a null value).
//
// Appends the objects; false when the namespace has no such class (names in
// any letter case).
bool wmiClassObjects(const std::string& namespaceName, const std::string& className,
                     std::vector<std::unique_ptr<WmiObject>>* objects);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_WMICLASSES_H_
