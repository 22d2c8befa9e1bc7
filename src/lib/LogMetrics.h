#ifndef QUORVANTA_LIB_LOGMETRICS_H_
#define QUORVANTA_LIB_LOGMETRICS_H_

#include <cstdint>
#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {
namespace platform {
class ReadableFile;
struct FileStatus;
}  // namespace platform
}  // namespace quorvanta

namespace quorvanta {

// The group "filesystem_logreader": follows one log file like a tail and
// answers, per request, its next new non-empty line (argument 0 the file
// name, which may hold a date pattern such as %yyyy-%mm-%dd; argument 1 an
// include and argument 2 an exclude pattern, both optional). Answers the
// line, the integer 0 for a line the patterns filter out, or "EOF" when no
// new line exists; failures throw ProcessingException.
//
// Stateful: one object follows one log (the name and the byte position
// reached), and the first request starts at the end of the file. A file that
// shrank below the position or was replaced by another of the same name
// (rotation) is read again from its start. Not locked: one request at a time.
class LogMetrics : public MetricItem {
 public:
  LogMetrics() : LogMetrics("filesystem_logreader") {}

  ResultInfo* execute(const MetricCommand& command) override;

  // The name with its date pattern replaced by today's local date; the name
  // unchanged when it holds none.
  static std::string expandDatePattern(const std::string& fileName);
  // The same for a given date (month 1-12).
  static std::string expandDatePattern(const std::string& fileName, int year, int month, int day);

 protected:
  explicit LogMetrics(const std::string& name) : MetricItem(name) {}

  // The file followed by this request after date expansion (or the previous
  // one while a new dated file does not exist yet).
  std::string currentName_;
  // The file read by the previous request; empty at first.
  std::string previousName_;
  // Set until the first request has run.
  bool firstCall_ = true;
  // The event-log group keeps the key of its log's oldest record here.
  std::string _storedOldestRecordKey;
  // Byte offset where the next request continues (the event-log group keeps
  // the last record number handled here).
  int64_t position_ = 0;

 private:
  // Expands the name and decides which file this request reads; throws when
  // there is none. True when *status holds that file's status.
  bool chooseFile(const std::string& fileName, platform::FileStatus* status);
  // Moves the open file to where this request starts and returns that offset.
  int64_t seekStart(platform::ReadableFile& file);
  // The next non-empty line, trimmed at its end, moving the position past
  // it; false, with the position kept, when there is none.
  bool readNextLine(platform::ReadableFile& file, std::string* line);

  // Device and inode of the file the position belongs to.
  struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  FileIdentity identity_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGMETRICS_H_
