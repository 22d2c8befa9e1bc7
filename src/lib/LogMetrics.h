#ifndef QUORVANTA_LIB_LOGMETRICS_H_
#define QUORVANTA_LIB_LOGMETRICS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lib/FollowedLogFile.h"
#include "lib/MetricItem.h"

namespace quorvanta {

class LogFileFollower;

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
// file for a while, or a link at it or on the way that the path rule
// refuses (also one to the kept file), fails the request and changes
// nothing. Removed files are let go on a timer (see KeptLogFiles). Not
// locked: one request at a time.
class LogMetrics : public MetricItem {
 public:
  LogMetrics() : LogMetrics("filesystem_logreader") {}
  ~LogMetrics() override;

  ResultInfo* execute(const MetricCommand& command) override;

  // The name with its date pattern replaced by today's local date; the name
  // unchanged when it holds none.
  static std::string expandDatePattern(const std::string& fileName);
  // The same for a given date (month 1-12).
  static std::string expandDatePattern(const std::string& fileName, int year, int month, int day);

  // Bytes the last request read from files.
  int64_t lastRequestBytesRead() const;
  // Directory listings made to find rotated files, over the reader's life.
  int64_t directoryListings() const;

 protected:
  explicit LogMetrics(const std::string& name);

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
  // The answer of a step: the line, 0 when filtered out, or "EOF".
  static ResultInfo* answerOf(const FollowedLogFile::Step& step, const std::string& include,
                              const std::string& exclude);

  // The file following, made at the first request: a derived group that
  // reads no file (the event-log group) holds none.
  std::unique_ptr<LogFileFollower> follower_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGMETRICS_H_
