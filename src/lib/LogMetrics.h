#ifndef QUORVANTA_LIB_LOGMETRICS_H_
#define QUORVANTA_LIB_LOGMETRICS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "lib/FollowedLogFile.h"
#include "lib/MetricItem.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

// The group "filesystem_logreader": follows one log file like a tail and
// answers, per request, its next new non-empty line (argument 0 the file
// name, which may hold a date pattern such as %yyyy-%mm-%dd; argument 1 an
// include and argument 2 an exclude pattern, both optional). Answers the
// line, the integer 0 for a line the patterns filter out, or "EOF" when no
// new line exists; failures throw ProcessingException.
//
// Stateful: one object follows one log. The first request rests after the
// file's last line (before zeros written ahead at its end). A log missing
// at the first request is read from its start once it appears, when it was
// made after that request; one made before (moved into place) is started as
// a first request starts. A line without its line feed is answered once its
// bytes have not changed for 2 s of the monotonic clock, or as a full piece.
// A file that shrank below the position, or no longer holds the last line
// before it (copied and truncated, or made anew), is read again from its
// start. When the name holds another file (rotated, or a new day's date),
// that one is read from its start, and the file it replaced is still
// followed, its complete lines answered first, until it has been read to
// its end and has not changed for 5 s; it is found through its kept
// descriptor (see FollowedLogFile) or where it was last seen, and the
// directory is listed for it at most once per rotation; a rotated file put
// back under the name goes on where it was. A name that holds no regular
// file for a while, or a link that is neither root's nor the owner's of the
// file it leads to, fails the request and changes nothing; once that has
// lasted 5 s, files removed meanwhile are let go. Not locked: one request at
// a time.
class LogMetrics : public MetricItem {
 public:
  LogMetrics() : LogMetrics("filesystem_logreader") {}

  ResultInfo* execute(const MetricCommand& command) override;

  // The name with its date pattern replaced by today's local date; the name
  // unchanged when it holds none.
  static std::string expandDatePattern(const std::string& fileName);
  // The same for a given date (month 1-12).
  static std::string expandDatePattern(const std::string& fileName, int year, int month, int day);

  // Bytes the last request read from files.
  int64_t lastRequestBytesRead() const { return bytesRead_; }
  // Directory listings made to find rotated files, over the reader's life.
  int64_t directoryListings() const { return listings_; }

 protected:
  explicit LogMetrics(const std::string& name) : MetricItem(name) {}

  // The file followed by this request after date expansion (or the previous
  // one while a new dated file does not exist yet).
  std::string currentName_;
  // The file read by the previous request; empty at first.
  std::string previousName_;
  // Set until the first request has found a file, or none under the name.
  bool firstCall_ = true;
  // The event-log group keeps the key of its log's oldest record here.
  std::string _storedOldestRecordKey;
  // The event-log group keeps the last record number handled here; the log
  // group keeps an offset with each file it follows.
  int64_t position_ = 0;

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
  // The answer of a step: the line, 0 when filtered out, or "EOF".
  static ResultInfo* answerOf(const FollowedLogFile::Step& step, const std::string& include,
                              const std::string& exclude);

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

#endif  // QUORVANTA_LIB_LOGMETRICS_H_
