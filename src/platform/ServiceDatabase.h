#ifndef QUORVANTA_PLATFORM_SERVICEDATABASE_H_
#define QUORVANTA_PLATFORM_SERVICEDATABASE_H_

#include <functional>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Values as the Windows service control manager uses them.
const int kServiceWin32OwnProcess = 16;
const int kServiceDemandStart = 3;
const int kServiceErrorNormal = 1;

const int kServiceStopped = 1;
const int kServiceStartPending = 2;
const int kServiceStopPending = 3;
const int kServiceRunning = 4;
const int kServiceContinuePending = 5;
const int kServicePausePending = 6;
const int kServicePaused = 7;

const int kServiceAcceptStop = 1;

const int kServiceControlStop = 1;
const int kServiceControlInterrogate = 4;

// Error codes of the service functions; file-system failures give errno.
const int kErrorInvalidName = 123;
const int kErrorServiceDoesNotExist = 1060;
const int kErrorFailedServiceControllerConnect = 1063;
const int kErrorServiceExists = 1073;

// One status report of a running service.
struct ServiceStatusReport {
  int state = kServiceStopped;
  int checkPoint = 0;
  int waitHint = 0;
  int controlsAccepted = 0;
  int win32ExitCode = 0;
};

struct ServiceEntry {
  std::string name;
  std::string displayName;
  int serviceType = kServiceWin32OwnProcess;
  int startType = kServiceDemandStart;
  int errorControl = kServiceErrorNormal;
  std::string commandLine;

  int state = kServiceStopped;
  long processId = 0;
  // Start time of the process (clock ticks after boot): tells a reused
  // process id apart from the service's process.
  unsigned long long processStartTime = 0;
  // The service's own reports, oldest first; the latest kMaxReports are kept.
  std::vector<ServiceStatusReport> reports;
  // The process that runs a start (its id and start time; 0 when none): set
  // with the start-pending mark, it tells the start's own mark apart and
  // whether the start is still under way.
  long starterId = 0;
  unsigned long long starterStartTime = 0;

  static constexpr size_t kMaxReports = 64;
  void addReport(const ServiceStatusReport& report);
};

// The stand-in for the service control manager's database: one file per
// service in a directory of mode 0700. Every file is replaced atomically, and
// every change runs under an exclusive lock of the directory's lock file, so
// several processes may use the database at once.
class ServiceDatabase {
 public:
  // "services" below the platform state directory.
  static std::string defaultDirectory();

  explicit ServiceDatabase(const std::string& directory = defaultDirectory());

  // Makes the directory and its lock file when they are missing.
  int open();
  // Whether the database can be read, creating nothing: 0, ENOENT when it
  // does not exist (no service was ever made), or another errno.
  int openForReading() const;

  // Each returns 0, a service error code above, or errno when the database
  // cannot be read or written (EBADMSG for a damaged entry: one that does
  // not parse, is no regular file (a link, FIFO or directory) or exceeds a
  // megabyte).
  // read and findName create nothing: where the database does not exist,
  // they answer kErrorServiceDoesNotExist.
  int create(const ServiceEntry& entry);
  int remove(const std::string& name);
  int read(const std::string& name, ServiceEntry* entry) const;
  // The stored name of the entry whose name (or, with byDisplayName, whose
  // display name) equals name in any letter case, as the service control
  // manager compares them. 0, kErrorServiceDoesNotExist, or errno.
  int findName(const std::string& name, bool byDisplayName, std::string* storedName) const;
  // Reads the entry, applies change and writes it back, all under the lock.
  int update(const std::string& name, const std::function<void(ServiceEntry&)>& change);
  // The same, but the entry is written back only when change returns true;
  // so a check and the change it decides are made under one hold of the
  // lock.
  int updateIf(const std::string& name, const std::function<bool(ServiceEntry&)>& change);

  // A line that names the entry's file and says it is damaged, when
  // something is there but is no entry that reads; empty otherwise. For the
  // texts of a failed operation, so the damage can be found and mended.
  std::string damageNote(const std::string& name) const;

  // The entry's file name: letters, digits, '-' and '_' stay, every other
  // byte becomes %XX, so no name reaches outside the directory. Empty when
  // the name is empty or too long for a file name.
  static std::string fileNameFor(const std::string& name);

  const std::string& directory() const { return directory_; }

 private:
  int entryPath(const std::string& name, std::string* path) const;
  int readFile(const std::string& path, ServiceEntry* entry) const;
  int writeFile(const std::string& path, const ServiceEntry& entry) const;

  std::string directory_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SERVICEDATABASE_H_
