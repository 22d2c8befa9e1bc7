#ifndef QUORVANTA_INTERFACEINFO_H_
#define QUORVANTA_INTERFACEINFO_H_

#include <cstdint>
#include <string>

namespace quorvanta {

// The plain records that a DataRetriever fills. Lists of them are handed out
// as new objects that the receiver deletes.

// One network interface, or one address of the host name.
class InterfaceInfo {
 public:
  InterfaceInfo() : index(0) {}

  // Writes the record to the log at debug level, one message per field.
  void dump() const;

  std::string name;
  std::string assetname;
  std::string ip;
  std::string mac;
  std::string description;
  std::string adminStatus;
  std::string operationalStatus;
  std::string type;
  int32_t index;
};

// One processor.
class CpuInfo {
 public:
  CpuInfo() : index(0) {}

  void dump() const;

  std::string name;
  std::string assetname;
  std::string description;
  int32_t index;
  std::string speed;
};

// One memory.
class MemoryInfo {
 public:
  std::string name;
  std::string assetname;
  std::string description;
  std::string storageType;
  std::string index;
};

// One disk, volume, mount point or network share.
class DiskInfo {
 public:
  std::string name;
  std::string assetname;
  std::string description;
  std::string storageType;
  std::string mount;
  std::string alias;
  std::string index;
};

// The host; upTime is -1 when unknown.
class HostInfo {
 public:
  HostInfo() : upTime(0) {}

  std::string description;
  int32_t upTime;
  std::string contact;
  std::string name;
  std::string osName;
  std::string location;
  std::string organization;
};

// The counters of one network interface, as the system keeps them (they wrap
// at 2^32).
class InterfaceCounters {
 public:
  uint32_t inOctets = 0;
  uint32_t inDiscards = 0;
  uint32_t inErrors = 0;
  uint32_t inUnknownProtos = 0;
  uint32_t inUcastPkts = 0;
  uint32_t inNUcastPkts = 0;
  uint32_t outOctets = 0;
  uint32_t outDiscards = 0;
  uint32_t outErrors = 0;
  uint32_t outUcastPkts = 0;
  uint32_t outNUcastPkts = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_INTERFACEINFO_H_
