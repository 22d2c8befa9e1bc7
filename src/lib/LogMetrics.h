#ifndef QUORVANTA_LIB_LOGMETRICS_H_
#define QUORVANTA_LIB_LOGMETRICS_H_

#include <cstdint>
#include <deque>
#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {
class LogLineScanner;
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
// Stateful: one object follows one log (the name, the file's device and
// inode, and the byte position reached). The position rests only at 0, after
// a line feed, or after an answered piece of a long line; the first request
// rests it after the file's last line feed (a log that does not exist at the
// first request is read from its start once it does). A line still being
// written waits for its line feed until a request finds it not grown since
// the previous one; zeros after its text (a file written in place) are not
// written yet. A file that shrank below the position, or no longer holds the
// bytes just before it (copied and truncated), is read again from its start.
// When the name holds another file (rotated, or a new day's date), the old
// one is finished first if it is still in the same directory, then each file
// seen under the name since, in turn. Not locked: one request at a time.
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

 public:
  // Bytes the last request read from files.
  int64_t lastRequestBytesRead() const { return bytesRead_; }

 private:
  // What one scan of a file found, and what the request answers for it.
  struct Step;

  // Expands the name and decides which file this request reads; throws when
  // there is none. True when *status holds that file's status.
  bool chooseFile(const std::string& fileName, platform::FileStatus* status);
  // When the followed file is no longer the one under the current name,
  // reads on in it where it is found and answers from it (true); once it has
  // no further complete line, goes on with the files that replaced it, and
  // starts the current file at offset 0.
  bool finishOldFile(const platform::FileStatus& current, Step* step);
  // Reads on in the followed file where it is found, no longer under the
  // name; true when it answered and is not finished.
  bool readOldFile(Step* step);
  // The next line of the open file from the position, or its end.
  Step readFollowedFile(platform::ReadableFile& file, bool finishing);
  // The first request: the position rests after the file's last line feed.
  void startAfterLastLine(platform::ReadableFile& file, LogLineScanner& scanner);
  // The followed file becomes this one, read from offset 0.
  void restartAt(const platform::FileStatus& status);
  struct FileIdentity;
  // The followed file becomes the one of this identity, last seen under
  // this name, read from offset 0.
  void follow(const std::string& name, const FileIdentity& identity);
  // The answer of a step: the line, 0 when filtered out, or "EOF".
  static ResultInfo* answerOf(const Step& step, const std::string& include,
                              const std::string& exclude);

  // Device and inode of the file the position belongs to.
  struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  FileIdentity identity_;
  // The files seen under the name since the followed one was replaced, in
  // order, each with the name it was seen under; followed after it.
  struct Successor {
    FileIdentity identity;
    std::string name;
  };
  std::deque<Successor> successors_;
  // The bytes just before the position.
  std::string remembered_;
  // Blanks and zeros from the position up to here were read already.
  int64_t blankUntil_ = 0;
  // The end of the bytes written at the previous request: the file's size,
  // or the end of an unterminated line followed by zeros; -1 when unknown.
  int64_t previousSize_ = -1;
  int64_t bytesRead_ = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGMETRICS_H_
