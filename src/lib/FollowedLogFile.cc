/*
 * Follows one log file across requests, handing out its lines while the file may grow, be renamed,
 * rewritten or removed. A request calls open, then readNext or restAfterLastLine, which use the
 * open file without a check, then close, which offers the descriptor to KeptLogFiles. The next
 * open takes a kept descriptor up again or finds the file by its path and checks its identity.
 * Position, mark and blank range carry the reading state between requests, while two separate
 * clocks time the quiet of the written bytes and the wait before a removed file is let go.
 */
#include "lib/FollowedLogFile.h"

#include <algorithm>

#include "lib/KeptLogFiles.h"
#include "lib/LogLineScanner.h"
#include "platform/Clocks.h"
#include "platform/ResolvedPath.h"

namespace quorvanta {

FollowedLogFile::FollowedLogFile(const platform::FileStatus& status, const std::string& path)
    : status_(status), path_(path) {}

FollowedLogFile::~FollowedLogFile() { releaseSlot(); }

void FollowedLogFile::releaseSlot() {
  if (slot_) KeptLogFiles::instance().letGo(this);
  file_.reset();
}

bool FollowedLogFile::is(const platform::FileStatus& status) const {
  if (status.device != status_.device || status.inode != status_.inode) return false;
  // A negative birth time means that none is known, so device and inode alone decide.
  if (status.birthNanos < 0 || status_.birthNanos < 0) return true;
  return status.birthNanos == status_.birthNanos || platform::isOnOverlayFileSystem(path_);
}

bool FollowedLogFile::open(const platform::FileStatus* atName) {
  if (slot_) KeptLogFiles::instance().use(this);
  // Tested only after use(), because the sweeper may let go of the file until then.
  if (letGo_) return false;
  if (file_) {
    // The name leads to the kept file itself: its status there is the one
    // its descriptor would give.
    const platform::FileStatus& kept = file_->statusAtOpen();
    const bool same =
        atName != nullptr && atName->device == kept.device && atName->inode == kept.inode;
    if (same ? file_->takeStatus(*atName) : file_->refreshStatus()) {
      readBeforeRequest_ = file_->bytesRead();
      inRequest_ = true;
      return true;
    }
    releaseSlot();
  }
  // Walked once under the link rule; only a regular file the walk reached
  // is opened, so a directory swapped on the way leads to no device or FIFO.
  platform::ResolvedPath found;
  if (!found.resolve(path_, platform::LastLink::kFollowed, nullptr)) return false;
  std::unique_ptr<platform::ReadableFile> file(new platform::ReadableFile());
  // The identity is taken from the opened file, not from the name, so another file now at this
  // path is refused.
  if (!file->open(found) || !is(file->statusAtOpen())) return false;
  open(std::move(file));
  return true;
}

void FollowedLogFile::open(std::unique_ptr<platform::ReadableFile> file) {
  releaseSlot();
  file_ = std::move(file);
  readBeforeRequest_ = file_->bytesRead();
  inRequest_ = true;
}

void FollowedLogFile::close() {
  if (!inRequest_) return;
  inRequest_ = false;
  const platform::FileStatus& status = file_->statusAtOpen();
  // Noted before the file goes idle, so that the sweeper's wait counts from a change already seen
  // here.
  unchangedFor(status.size, status.links == 0, platform::monotonicMillis());
  if (!KeptLogFiles::instance().keep(this)) file_.reset();
}

void FollowedLogFile::releaseIfRemoved() {
  if (!slot_) return;
  KeptLogFiles& kept = KeptLogFiles::instance();
  kept.use(this);
  if (file_ && file_->refreshStatus() && file_->statusAtOpen().links == 0) {
    releaseSlot();
  } else if (file_) {
    // Gives the file back after use(), also when its status could not be refreshed.
    kept.keep(this);
  }
}

bool FollowedLogFile::sweep(int64_t nowMillis) {
  if (!file_ || !file_->refreshStatus()) return false;
  const platform::FileStatus& status = file_->statusAtOpen();
  const int64_t unchanged = unchangedFor(status.size, status.links == 0, nowMillis);
  if (status.links != 0) return false;
  // Blanks already scanned count as read: with position_ 100, blankUntil_ 120 and size 120, the
  // wait is 10 seconds instead of 600.
  const bool readToEnd = std::max(position_, blankUntil_) >= status.size;
  if (unchanged < (readToEnd ? kRemovedReadWaitMillis : kRemovedUnreadWaitMillis)) return false;
  file_.reset();
  letGo_ = true;
  return true;
}

int64_t FollowedLogFile::unchangedFor(int64_t size, bool removed, int64_t nowMillis) {
  // sizeSeen_ starts at -1, so the first look at a file counts as a change and returns 0.
  if (size != sizeSeen_ || removed != removedSeen_) {
    sizeSeen_ = size;
    removedSeen_ = removed;
    changeSeenAt_ = nowMillis;
  }
  return nowMillis - changeSeenAt_;
}

bool FollowedLogFile::restAfterLastLine() {
  if (file_->seekToEnd() < 0) return false;
  LogLineScanner scanner(*file_, file_->sizeAtOpen());
  position_ = scanner.afterLastLineFeed();
  blankUntil_ = position_;
  mark_ = scanner.markBefore(position_);
  quietFor(file_->sizeAtOpen());
  return true;
}

int64_t FollowedLogFile::quietFor(int64_t written) {
  const int64_t now = platform::monotonicMillis();
  if (written != written_) {
    written_ = written;
    writtenSeenAt_ = now;
  }
  return now - writtenSeenAt_;
}

FollowedLogFile::Step FollowedLogFile::readNext(int64_t budget, int64_t waitMillis, bool rotated) {
  Step step;
  const int64_t end = file_->sizeAtOpen();
  LogLineScanner scanner(*file_, end);
  // A shorter file or a different mark means that the old offset no longer fits the contents.
  if (end < position_ || !scanner.holds(position_, mark_)) {
    if (rotated) {
      step.settled = true;
      step.bytesRead = file_->bytesRead() - readBeforeRequest_;
      return step;
    }
    position_ = 0;
    blankUntil_ = 0;
  }
  const LogLineScanner::Result found =
      scanner.scan(position_, std::min(blankUntil_, end), budget);
  const bool unterminated = found.outcome == LogLineScanner::kUnterminated;
  // For an unterminated line the end of its data is timed, not the file size, so zeros following
  // it do not affect the wait.
  const int64_t quiet = quietFor(unterminated ? found.dataEnd : end);
  step.settled = (unterminated || found.outcome == LogLineScanner::kNothing) && quiet >= waitMillis;
  position_ = found.rest;
  if (found.outcome == LogLineScanner::kLine || (unterminated && step.settled)) {
    step.answered = true;
    step.line = found.text;
    // Moves past the piece just answered; otherwise the next call would start again from the
    // scanner's rest.
    if (unterminated) position_ = found.dataEnd;
  }
  // When the budget runs out among blanks, the scanned range is remembered, so the next call need
  // not read it again.
  blankUntil_ = found.outcome == LogLineScanner::kBudgetSpent ? found.blankUntil : position_;
  mark_ = scanner.markBefore(position_);
  step.bytesRead = file_->bytesRead() - readBeforeRequest_;
  return step;
}

}  // namespace quorvanta
