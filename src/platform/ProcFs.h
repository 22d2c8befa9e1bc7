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

// Test-only: called with the relative path of every file below the root
// once it is open and before it is read, so that a test can end the process
// in between; null removes it. Set it while no other thread reads procfs.
typedef void (*ProcOpenedHook)(const std::string& relativePath);
void setProcOpenedHookForTesting(ProcOpenedHook hook);

// Reads the whole file at a path below the root into content, reusing its
// capacity; false (errno set) when it cannot: a missing file, one that is no
// regular file (a directory, FIFO or device), or one larger than 16 MiB.
bool readProcFile(const std::string& relativePath, std::string* content);

// A file below the root kept open between readings, for sources read again
// and again: each reading starts at the beginning of the file (procfs makes
// its content anew), so only the first costs an open. The file is opened
// again when the root has changed, or after a reading failed (the process
// of a <pid> file has ended). Replace the content of fixtures in place.
class ProcFile {
 public:
  explicit ProcFile(const std::string& relativePath);
  ~ProcFile();
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;

  // The whole file into content, reusing its capacity; false (errno set)
  // when it cannot be opened or read, as readProcFile.
  bool read(std::string* content);

 private:
  void close();

  std::string relativePath_;
  std::string openedPath_;
  int fd_;
};

// Reads "name: number ..." lines (meminfo, <pid>/io) of a file below the root:
// each name maps to the first number after its colon. Lines without one are skipped.
bool readProcValues(const std::string& relativePath, std::map<std::string, uint64_t>* values);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCFS_H_
