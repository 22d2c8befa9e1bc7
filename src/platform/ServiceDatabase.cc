/*
 * Stores each service as a text file of key=value lines and turns it into a ServiceEntry and back.
 * create, remove, read and updateIf first map the name to a path, then hold a StateLock on the
 * directory, shared to read and exclusive to change, while they touch the file. readFile and
 * writeFile take no lock, so their caller must hold it. Results are 0, a service error code or an
 * errno.
 */
#include "platform/ServiceDatabase.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/Descriptor.h"
#include "platform/Directories.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "platform/StateStore.h"

namespace quorvanta {
namespace platform {

namespace {

// Far above any entry the programs write (64 reports and a command line).
const size_t kMaxEntryBytes = 1 << 20;

const char kEntrySuffix[] = ".service";

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because a plain char may be negative, and tolower is undefined for negative
    // values other than EOF.
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The whole text must be the number: "12" passes, while "12x" leaves end at the x and fails. Empty
// text is refused first, since strtoll would yield 0 with end at the terminator. errno is cleared
// because strtoll sets it on overflow but does not reset it on success.
bool parseNumber(const std::string& text, long long* number) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *number = strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// A field's number in the field's own type.
template <typename Number>
bool parseNumberAs(const std::string& text, Number* number) {
  long long value = 0;
  if (!parseNumber(text, &value)) return false;
  *number = static_cast<Number>(value);
  return true;
}

// Takes exactly five numbers, as in "4 0 0 1 0" for a running service that accepts stop. Four fail
// the stream; a sixth number or a trailing space leaves the stream short of its end and fails too.
bool parseReport(const std::string& text, ServiceStatusReport* report) {
  std::istringstream in(text);
  in >> report->state >> report->checkPoint >> report->waitHint >> report->controlsAccepted >>
      report->win32ExitCode;
  return !in.fail() && in.eof();
}

// False makes readFile call the whole entry damaged. A repeated key overwrites the earlier value,
// but report lines add up in file order, which keeps the reports oldest first.
bool parseField(const std::string& key, const std::string& value, ServiceEntry* entry) {
  if (key == "name") return unescapeStateValue(value, &entry->name);
  if (key == "display_name") return unescapeStateValue(value, &entry->displayName);
  if (key == "command_line") return unescapeStateValue(value, &entry->commandLine);
  if (key == "type") return parseNumberAs(value, &entry->serviceType);
  if (key == "start_type") return parseNumberAs(value, &entry->startType);
  if (key == "error_control") return parseNumberAs(value, &entry->errorControl);
  if (key == "state") return parseNumberAs(value, &entry->state);
  if (key == "process_id") return parseNumberAs(value, &entry->processId);
  if (key == "process_start_time") return parseNumberAs(value, &entry->processStartTime);
  if (key == "starter_id") return parseNumberAs(value, &entry->starterId);
  if (key == "starter_start_time") return parseNumberAs(value, &entry->starterStartTime);
  if (key == "report") {
    ServiceStatusReport report;
    if (!parseReport(value, &report)) return false;
    entry->reports.push_back(report);
    return true;
  }
  return true;  // a field of a later version
}

// The keys must match those in parseField, and each entry line must hold one field, because
// readFile splits the content at newlines.
std::string formatEntry(const ServiceEntry& entry) {
  std::ostringstream out;
  out << "name=" << escapeStateValue(entry.name) << "\n"
      << "display_name=" << escapeStateValue(entry.displayName) << "\n"
      << "type=" << entry.serviceType << "\n"
      << "start_type=" << entry.startType << "\n"
      << "error_control=" << entry.errorControl << "\n"
      << "command_line=" << escapeStateValue(entry.commandLine) << "\n"
      << "state=" << entry.state << "\n"
      << "process_id=" << entry.processId << "\n"
      << "process_start_time=" << entry.processStartTime << "\n";
  // Without a starter both lines are left out; reading then keeps the zero defaults, which mean
  // the same.
  if (entry.starterId != 0) {
    out << "starter_id=" << entry.starterId << "\n"
        << "starter_start_time=" << entry.starterStartTime << "\n";
  }
  for (const ServiceStatusReport& report : entry.reports) {
    out << "report=" << report.state << " " << report.checkPoint << " " << report.waitHint << " "
        << report.controlsAccepted << " " << report.win32ExitCode << "\n";
  }
  return out.str();
}

// A reader's lock error: no database holds no service.
int readError(int lockError) {
  return lockError == ENOENT ? kErrorServiceDoesNotExist : lockError;
}

}  // namespace

void ServiceEntry::addReport(const ServiceStatusReport& report) {
  reports.push_back(report);
  // Bounds the entry's size: the 65th report pushes out the first.
  if (reports.size() > kMaxReports) reports.erase(reports.begin());
  state = report.state;
}

std::string ServiceDatabase::defaultDirectory() { return stateDirectory() + "/services"; }

ServiceDatabase::ServiceDatabase(const std::string& directory) : directory_(directory) {}

std::string ServiceDatabase::fileNameFor(const std::string& name) {
  return stateFileName(name, kEntrySuffix);
}

int ServiceDatabase::entryPath(const std::string& name, std::string* path) const {
  std::string fileName = fileNameFor(name);
  // An empty file name must stop here, or the path would be the directory itself.
  if (fileName.empty()) return kErrorInvalidName;
  *path = directory_ + "/" + fileName;
  return 0;
}

// Only a regular file (no link, never waited on as a FIFO) of at most
// kMaxEntryBytes is an entry; anything else there is a damaged one.
int ServiceDatabase::readFile(const std::string& path, ServiceEntry* entry) const {
  Descriptor file(openRegularFileForReading(path));
  if (!file.valid()) {
    if (errno == ENOENT) return kErrorServiceDoesNotExist;
    // These errors mean that something other than a regular file has the name. As EBADMSG they
    // count as damage, which damageNote can then report.
    return errno == ELOOP || errno == EINVAL ? EBADMSG : errno;
  }
  std::string content;
  char buffer[65536];
  long count;
  // Each read continues at the offset already reached, and the size is checked after every piece,
  // so the content exceeds the limit by at most one buffer before the read is given up.
  while ((count = file.readAt(buffer, sizeof buffer, content.size())) > 0) {
    content.append(buffer, static_cast<size_t>(count));
    if (content.size() > kMaxEntryBytes) return EBADMSG;
  }
  if (count < 0) return errno;
  *entry = ServiceEntry();
  std::istringstream lines(content);
  std::string line;
  bool named = false;
  while (std::getline(lines, line)) {
    // Only the first '=' separates, so "command_line=run a=b" gives the value "run a=b".
    size_t equals = line.find('=');
    if (equals == std::string::npos) return EBADMSG;
    std::string key = line.substr(0, equals);
    if (!parseField(key, line.substr(equals + 1), entry)) return EBADMSG;
    named = named || key == "name";
  }
  // An empty file passes the loop without an error; the missing name is what marks it as damaged.
  return named ? 0 : EBADMSG;
}

int ServiceDatabase::writeFile(const std::string& path, const ServiceEntry& entry) const {
  // Cleared so that an errno left by an earlier call is not taken for the cause; a failure that
  // sets none becomes EIO, never 0, which would mean success.
  errno = 0;
  // A link at the name is no entry (readFile): it is replaced, never followed.
  if (writeFileAtomically(path, formatEntry(entry), LastLink::kKept)) return 0;
  return errno != 0 ? errno : EIO;
}

// The lock is a temporary that lasts only for this statement; what counts is whether it could be
// taken.
int ServiceDatabase::open() { return StateLock(directory_, LOCK_SH).error(); }

int ServiceDatabase::openForReading() const {
  return StateLock(directory_, LOCK_SH, false).error();
}

int ServiceDatabase::create(const ServiceEntry& entry) {
  std::string path;
  int error = entryPath(entry.name, &path);
  if (error != 0) return error;
  // The exclusive lock spans the check and the write, so of two processes creating the same name
  // one gets kErrorServiceExists.
  StateLock lock(directory_, LOCK_EX);
  if (lock.error() != 0) return lock.error();
  struct stat info;
  // lstat looks at the name itself, so even a link that leads nowhere counts as an existing entry.
  // Only ENOENT below proves that the name is free.
  if (lstat(path.c_str(), &info) == 0) return kErrorServiceExists;
  if (errno != ENOENT) return errno;
  return writeFile(path, entry);
}

int ServiceDatabase::remove(const std::string& name) {
  std::string path;
  int error = entryPath(name, &path);
  if (error != 0) return error;
  StateLock lock(directory_, LOCK_EX);
  if (lock.error() != 0) return lock.error();
  if (!removeFile(path)) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
  return 0;
}

int ServiceDatabase::read(const std::string& name, ServiceEntry* entry) const {
  std::string path;
  int error = entryPath(name, &path);
  if (error != 0) return error;
  StateLock lock(directory_, LOCK_SH, false);
  if (lock.error() != 0) return readError(lock.error());
  return readFile(path, entry);
}

std::string ServiceDatabase::damageNote(const std::string& name) const {
  std::string path;
  ServiceEntry entry;
  // Reads the entry again, so the note tells its condition now, not at the time of the operation
  // that failed.
  if (entryPath(name, &path) != 0 || read(name, &entry) != EBADMSG) return "";
  return "The service database entry " + path + " is damaged.";
}

int ServiceDatabase::findName(const std::string& name, bool byDisplayName,
                              std::string* storedName) const {
  StateLock lock(directory_, LOCK_SH, false);
  if (lock.error() != 0) return readError(lock.error());
  std::string path;
  ServiceEntry entry;
  // The quick way for a name in its stored spelling. Letters keep their case in file names, so
  // "Spooler" does not find an entry stored as "spooler" here and goes on to the scan. A failed
  // read also falls through to the scan.
  if (!byDisplayName && entryPath(name, &path) == 0 && readFile(path, &entry) == 0) {
    *storedName = entry.name;
    return 0;
  }
  DIR* dir = opendir(directory_.c_str());
  if (dir == nullptr) return errno;
  int result = kErrorServiceDoesNotExist;
  // The array's size counts the ending zero byte: 9 - 1 = 8 characters. A file name must be longer
  // than that, which also keeps the subtraction below from wrapping around.
  const size_t suffix = sizeof(kEntrySuffix) - 1;
  while (struct dirent* file = readdir(dir)) {
    std::string fileName = file->d_name;
    if (fileName.size() <= suffix ||
        fileName.compare(fileName.size() - suffix, suffix, kEntrySuffix) != 0) {
      continue;
    }
    // One unreadable entry must not hide the others, so the scan passes over it.
    if (readFile(directory_ + "/" + fileName, &entry) != 0) continue;
    // The first match in directory order wins, which matters when several entries share a display
    // name.
    if (equalsIgnoringCase(byDisplayName ? entry.displayName : entry.name, name)) {
      *storedName = entry.name;
      result = 0;
      break;
    }
  }
  closedir(dir);
  return result;
}

int ServiceDatabase::update(const std::string& name,
                            const std::function<void(ServiceEntry&)>& change) {
  // Always answering true makes updateIf write the entry back whatever change did.
  return updateIf(name, [&](ServiceEntry& entry) {
    change(entry);
    return true;
  });
}

// change runs while the exclusive lock is held, so it should be brief.
int ServiceDatabase::updateIf(const std::string& name,
                              const std::function<bool(ServiceEntry&)>& change) {
  std::string path;
  int error = entryPath(name, &path);
  if (error != 0) return error;
  StateLock lock(directory_, LOCK_EX);
  if (lock.error() != 0) return lock.error();
  ServiceEntry entry;
  error = readFile(path, &entry);
  if (error != 0) return error;
  // Declining is no error: the result is 0 as after a write. A caller that must tell the two apart
  // records the decision itself, as setServiceStatus does with allowed.
  if (!change(entry)) return 0;
  // Keeps the stored name in step with the file name, even if change altered it.
  entry.name = name;
  return writeFile(path, entry);
}

}  // namespace platform
}  // namespace quorvanta
