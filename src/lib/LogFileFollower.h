#ifndef QUORVANTA_LIB_LOGFILEFOLLOWER_H_
#define QUORVANTA_LIB_LOGFILEFOLLOWER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "lib/FollowedLogFile.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

// The file following of a log reader (LogMetrics, which states the rules):
// the file under the name and the files rotated away from it, each a
// FollowedLogFile. It keeps the reader's current and previous names and its
// first-call flag in the reader's own members, which outlive it. Failures
// throw ProcessingException. Not locked: one request at a time.
class LogFileFollower {
 public:
  LogFileFollower(std::string& currentName, std::string& previousName, bool& firstCall);
  ~LogFileFollower();
  LogFileFollower(const LogFileFollower&) = delete;
  LogFileFollower& operator=(const LogFileFollower&) = delete;

  // One request for the name (which may hold a date pattern): the next
  // line, or a step that answered none.
  FollowedLogFile::Step next(const std::string& fileName);

  // Bytes the last request read from files.
  int64_t lastRequestBytesRead() const { return bytesRead_; }
  // Directory listings made to find rotated files, over the reader's life.
  int64_t directoryListings() const { return listings_; }

 private:
  // Expands the name and finds the file of this request: false when there
  // is none under the previous name either; throws when there is none and
  // no previous name.
  bool chooseFile(const std::string& fileName, platform::FileStatus* status);
  // Opens the file under the name for this request: the followed one, or
  // one that replaced it, which is then followed from its start while the
  // replaced one is rotated.
  void openNameFile(const platform::FileStatus& status);
  // Follows a newly found file under the name.
  void startFile(std::unique_ptr<platform::ReadableFile> file);
  // The next complete line of a rotated file, oldest first, into *step;
  // rotated files that are done are dropped. False when none has one.
  bool answerFromRotated(FollowedLogFile::Step* step);
  // Looks once through a rotated file's directory for the rotated files.
  void listRotated(const std::string& directory);
  // True when a file found after a start without one was made before it.
  bool bornBeforeStart(const platform::FileStatus& status) const;
  // A request found no file under the name. Once that has lasted 5 s of the
  // monotonic clock (longer than a rename before its create), the
  // descriptors kept for files removed since are let go, so that their
  // space is freed.
  void nameFailed();
  [[noreturn]] void cannotOpen(int line) const;

  // The reader's names and first-call flag (see LogMetrics).
  std::string& currentName_;
  std::string& previousName_;
  bool& firstCall_;
  // The file under the name; null until one was found.
  std::unique_ptr<FollowedLogFile> current_;
  // Files the name held before, oldest first, still followed.
  std::deque<std::unique_ptr<FollowedLogFile>> rotated_;
  // Directories of rotated files not listed since the last rotation.
  std::set<std::string> toList_;
  // The name missing at the first request, and the coarse wall clock then
  // less one tick (nanoseconds): a file under that name born before it
  // holds history.
  std::string missingAtStart_;
  int64_t startedAt_ = 0;
  // Monotonic milliseconds since requests have found no file under the
  // name; -1 while they find one.
  int64_t nameFailingSince_ = -1;
  int64_t bytesRead_ = 0;
  int64_t listings_ = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGFILEFOLLOWER_H_
