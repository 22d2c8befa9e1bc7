#ifndef QUORVANTA_LIB_FOLLOWEDLOGFILE_H_
#define QUORVANTA_LIB_FOLLOWEDLOGFILE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Descriptor.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

// One file that a log reader follows from request to request: the file under
// the reader's name, or one rotated away from it that its writer may still
// write. It keeps the offset reached, the mark before it (the last line, to
// tell the same contents again), when the bytes written were first seen at
// their present end, where the file was last found, and, while the places
// of KeptLogFiles allow, the open file itself (closed on exec), so that a
// rename, or a removal, loses nothing and a rename needs no search.
//
// Each request opens the file (open), reads (readNext) and closes it
// (close), which keeps it open while a place is free. Between requests the
// sweeper of KeptLogFiles lets go of a kept file that has been removed
// (sweep). Not locked: one request at a time per object; the sweeper only
// meets the object between requests, under the lock of KeptLogFiles.
class FollowedLogFile {
 public:
  // A removed file read to its end is let go once it has not changed for
  // this long; one with bytes not yet read, after this long at most.
  static constexpr int64_t kRemovedReadWaitMillis = 10000;
  static constexpr int64_t kRemovedUnreadWaitMillis = 600000;

  // What one read found.
  struct Step {
    bool answered = false;  // line holds the next line, or a piece of it
    std::string line;
    // Read to its end, and the bytes written unchanged for the wait given;
    // or, for a rotated file, rewritten since. A rotated file is done.
    bool settled = false;
    int64_t bytesRead = 0;
  };

  // A file seen with this status at path, to be read from offset 0.
  FollowedLogFile(const platform::FileStatus& status, const std::string& path);
  ~FollowedLogFile();
  FollowedLogFile(const FollowedLogFile&) = delete;
  FollowedLogFile& operator=(const FollowedLogFile&) = delete;

  // True when the status is this file's: the same device and inode, and the
  // same birth time where both tell one (a file made anew may get the inode
  // number of a removed one), except on an overlay file system, which gives
  // a file a new birth time when it copies it up.
  bool is(const platform::FileStatus& status) const;
  platform::FileIdentity identity() const { return status_.identity(); }
  const std::string& path() const { return path_; }
  // The file was found under another name (renamed).
  void foundAt(const std::string& path) { path_ = path; }

  // Opens the file for this request: the one kept open, or the file at
  // path() when it is still this one, reached under ResolvedPath's link
  // rule. False when it is not found there. atName, when given, is the
  // status just read at the reader's name: when that names the kept file,
  // its status is not read again.
  bool open(const platform::FileStatus* atName = nullptr);
  // Takes for this request a file the caller opened, which is this one.
  void open(std::unique_ptr<platform::ReadableFile> file);
  // Ends the request; the file stays open for the next one while a place
  // is free, else it is closed.
  void close();
  // True while it holds one of the places of KeptLogFiles.
  bool kept() const { return slot_; }
  // True once the sweeper let go of it: removed, and read or given up.
  bool letGo() const { return letGo_; }
  // Lets go of the kept descriptor when the file has no name left (removed),
  // so that its space is freed.
  void releaseIfRemoved();

  // The sweeper's look at a kept file between requests (REQUIRES: the lock
  // of KeptLogFiles, the file idle): true, with the descriptor closed, when
  // the file has been removed and has not changed (in size, or by its
  // removal) for kRemovedReadWaitMillis when read to its end, or for
  // kRemovedUnreadWaitMillis.
  bool sweep(int64_t nowMillis);

  // A first request: the position rests after the file's last line (see
  // LogLineScanner::afterLastLineFeed). False when the open file cannot seek
  // to its end; the position then stays 0.
  bool restAfterLastLine();
  // Reads the next line from the position, reading at most budget bytes of
  // blanks. A line without its line feed at the end is answered once the
  // bytes written have not changed for waitMillis on the monotonic clock,
  // judged across requests. A file that shrank below the position or holds
  // other bytes before it was rewritten: read again from its start, or,
  // when rotated, settled with nothing answered.
  Step readNext(int64_t budget, int64_t waitMillis, bool rotated);

 private:
  // Notes where the bytes written end now; the milliseconds since they were
  // first seen ending there.
  int64_t quietFor(int64_t written);
  // Notes the size and removal seen now; the milliseconds since either
  // last changed.
  int64_t unchangedFor(int64_t size, bool removed, int64_t nowMillis);
  void releaseSlot();

  friend class KeptLogFiles;  // takes and gives back the place (slot_)

  platform::FileStatus status_;  // identity as first seen
  std::string path_;
  std::unique_ptr<platform::ReadableFile> file_;
  int64_t readBeforeRequest_ = 0;
  bool inRequest_ = false;  // opened, not yet closed
  // A place of KeptLogFiles is held; changed only under its lock.
  std::atomic<bool> slot_{false};
  bool letGo_ = false;
  // Byte offset where the next request continues.
  int64_t position_ = 0;
  // The bytes before the position: the last line, to tell a rewrite.
  std::string mark_;
  // Blanks and zeros from the position up to here were read already.
  int64_t blankUntil_ = 0;
  // Where the bytes written ended when last seen (the size, or the end of an
  // unterminated line followed by zeros), -1 before the first look; and the
  // monotonic milliseconds when they were first seen ending there.
  int64_t written_ = -1;
  int64_t writtenSeenAt_ = 0;
  // The size and removal last seen between requests, and the monotonic
  // milliseconds when either was seen to change.
  int64_t sizeSeen_ = -1;
  bool removedSeen_ = false;
  int64_t changeSeenAt_ = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_FOLLOWEDLOGFILE_H_
