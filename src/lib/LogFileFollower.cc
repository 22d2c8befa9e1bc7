#include "lib/LogFileFollower.h"

#include <cerrno>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "lib/Exception.h"
#include "lib/LogLineScanner.h"
#include "lib/LogManager.h"
#include "lib/LogMetrics.h"
#include "platform/Clocks.h"
#include "platform/Paths.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {

// The directory part of a path ("." when it has none).
std::string directoryOf(const std::string& path) {
  size_t k = path.size();
  while (k > 0 && !platform::isPathSeparator(path[k - 1])) --k;
  if (k == 0) return ".";
  return k == 1 ? path.substr(0, 1) : path.substr(0, k - 1);
}

// A line without its line feed is answered once it has not changed this long.
const int64_t kUnterminatedWaitMillis = 2000;
// A rotated file is done once read to its end and unchanged this long.
const int64_t kRotatedWaitMillis = 5000;
// Rotated files followed at once; beyond, the oldest is dropped.
const size_t kMaxRotated = 16;

bool isRegularFile(const platform::FileStatus& status) { return (status.mode & 0xF000) == 0x8000; }

[[noreturn]] void fail(int line, const char* message) {
  throw ProcessingException(__FILE__, line, message, 0);
}

// The status of what the name leads to, its links followed only under the
// rule (a link matched against the kept file included). A link refused reads
// as something else under the name: the request fails and changes nothing.
bool statusByRule(const std::string& name, platform::FileStatus* status) {
  std::string why;
  if (platform::fileStatusByRule(name, status, &why)) return true;
  if (errno != EACCES) return false;
  QV_LOG_WARN("Not following [" << name << "]: " << why);
  *status = platform::FileStatus();
  return true;
}

}  // namespace

LogFileFollower::LogFileFollower(std::string& currentName, std::string& previousName,
                                 bool& firstCall)
    : currentName_(currentName), previousName_(previousName), firstCall_(firstCall) {}

LogFileFollower::~LogFileFollower() = default;

FollowedLogFile::Step LogFileFollower::next(const std::string& fileName) {
  bytesRead_ = 0;

  platform::FileStatus status;
  if (!chooseFile(fileName, &status)) {
    nameFailed();
    cannotOpen(__LINE__);
  }
  previousName_ = currentName_;
  // Something else under the name for a while: the followed files stay.
  if (!isRegularFile(status)) {
    nameFailed();
    cannotOpen(__LINE__);
  }
  openNameFile(status);
  nameFailingSince_ = -1;
  FollowedLogFile::Step step;
  if (!answerFromRotated(&step)) {
    step = current_->readNext(LogLineScanner::kBlankBudget - bytesRead_, kUnterminatedWaitMillis,
                              false);
    bytesRead_ += step.bytesRead;
  }
  current_->close();
  return step;
}

void LogFileFollower::nameFailed() {
  const int64_t now = platform::monotonicMillis();
  if (nameFailingSince_ < 0) nameFailingSince_ = now;
  if (now - nameFailingSince_ < kRotatedWaitMillis) return;
  if (current_) current_->releaseIfRemoved();
  for (const std::unique_ptr<FollowedLogFile>& file : rotated_) file->releaseIfRemoved();
}

void LogFileFollower::cannotOpen(int line) const {
  QV_LOG_WARN("Cannot open [" << currentName_ << "]");
  fail(line, "Failed to open file for log metrics.");
}

bool LogFileFollower::chooseFile(const std::string& fileName, platform::FileStatus* status) {
  currentName_ = LogMetrics::expandDatePattern(fileName);
  if (statusByRule(currentName_, status)) return true;
  if (previousName_.empty() || previousName_ == currentName_) {
    // A log that does not exist yet ends the start: what it will hold is new,
    // unless it was written before.
    if (firstCall_ && errno == ENOENT) {
      firstCall_ = false;
      missingAtStart_ = currentName_;
      startedAt_ = platform::coarseWallClockNanos() - platform::coarseWallClockTickNanos();
    }
    nameFailed();
    QV_LOG_WARN("Failed to open log file " << currentName_);
    fail(__LINE__, "Failed to stat the file for log metrics.");
  }
  // A dated file that does not exist yet keeps the reader on the last one.
  currentName_ = previousName_;
  return statusByRule(currentName_, status);
}

bool LogFileFollower::bornBeforeStart(const platform::FileStatus& status) const {
  const int64_t born = status.birthNanos >= 0 ? status.birthNanos : status.modifyNanos;
  return born < startedAt_;
}

void LogFileFollower::openNameFile(const platform::FileStatus& status) {
  if (current_ && current_->kept() && current_->is(status) && current_->open(&status)) {
    current_->foundAt(currentName_);
    return;
  }
  std::unique_ptr<platform::ReadableFile> file(new platform::ReadableFile());
  file->followOnlyOwnersLinks();
  if (!file->open(currentName_, status)) {
    nameFailed();  // a link refused, say: the name gives no file to read
    cannotOpen(__LINE__);
  }
  if (current_ && current_->is(file->statusAtOpen())) {
    current_->open(std::move(file));
    current_->foundAt(currentName_);
    return;
  }
  startFile(std::move(file));
}

void LogFileFollower::startFile(std::unique_ptr<platform::ReadableFile> file) {
  const platform::FileStatus opened = file->statusAtOpen();
  const bool rotation = current_ != nullptr;
  if (rotation) {
    current_->close();
    rotated_.push_back(std::move(current_));
    if (rotated_.size() > kMaxRotated) rotated_.pop_front();
    for (const std::unique_ptr<FollowedLogFile>& file : rotated_) {
      toList_.insert(directoryOf(file->path()));
    }
  }
  // A rotated file put back under the name goes on where it was.
  for (auto it = rotated_.begin(); it != rotated_.end(); ++it) {
    if (!(*it)->is(opened)) continue;
    current_ = std::move(*it);
    rotated_.erase(it);
    current_->open(std::move(file));
    current_->foundAt(currentName_);
    return;
  }
  current_.reset(new FollowedLogFile(opened, currentName_));
  current_->open(std::move(file));
  // A new day's dated name, and a file that replaced the followed one, are
  // read from their start.
  const bool history =
      firstCall_ || (!rotation && currentName_ == missingAtStart_ && bornBeforeStart(opened));
  firstCall_ = false;
  if (history && !current_->restAfterLastLine()) {
    current_->close();
    QV_LOG_WARN("Cannot set postition to End [" << currentName_ << "]");
    fail(__LINE__, "Failed to seek end of file for log metrics.");
  }
}

bool LogFileFollower::answerFromRotated(FollowedLogFile::Step* step) {
  std::set<std::string> listed;  // by this request
  for (auto it = rotated_.begin(); it != rotated_.end();) {
    FollowedLogFile& file = **it;
    bool found = file.open();
    const std::string directory = directoryOf(file.path());
    if (!found && !file.letGo() && toList_.erase(directory) != 0) {
      listRotated(directory);
      listed.insert(directory);
      found = file.open();
    }
    if (!found) {
      // Let go by the sweeper, or not in its directory any more: gone, or
      // moved beyond reach.
      it = file.letGo() || listed.count(directory) != 0 ? rotated_.erase(it) : std::next(it);
      continue;
    }
    *step = file.readNext(LogLineScanner::kBlankBudget - bytesRead_, kRotatedWaitMillis, true);
    bytesRead_ += step->bytesRead;
    file.close();
    it = step->settled ? rotated_.erase(it) : std::next(it);
    if (step->answered) return true;
  }
  *step = FollowedLogFile::Step();
  return false;
}

void LogFileFollower::listRotated(const std::string& directory) {
  ++listings_;
  std::vector<platform::FileIdentity> wanted;
  for (const std::unique_ptr<FollowedLogFile>& file : rotated_) wanted.push_back(file->identity());
  std::vector<std::string> paths;
  if (!platform::findFilesByIdentity(directory, wanted, &paths)) return;
  for (size_t k = 0; k < paths.size(); ++k) {
    if (!paths[k].empty()) rotated_[k]->foundAt(paths[k]);
  }
}

}  // namespace quorvanta
