#include "lib/LogMetrics.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "lib/Exception.h"
#include "lib/LogLineScanner.h"
#include "lib/LogManager.h"
#include "lib/RegexSearch.h"
#include "lib/StringUtils.h"
#include "platform/LocalDate.h"
#include "platform/Paths.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {

// A "%" and a run of d, m or y letters for each of day, month and year, in
// any order, one arbitrary character between the fields.
const char kDatePattern[] =
    "%[dD]+.%[mM]+.%[yY]+|%[dD]+.%[yY]+.%[mM]+|%[yY]+.%[mM]+.%[dD]+|"
    "%[yY]+.%[dD]+.%[mM]+|%[mM]+.%[dD]+.%[yY]+|%[mM]+.%[yY]+.%[dD]+";

std::string digits(int value, int width) {
  char text[16];
  snprintf(text, sizeof(text), "%0*d", width, value);
  return text;
}

// The directory part of a path ("." when it has none).
std::string directoryOf(const std::string& path) {
  size_t k = path.size();
  while (k > 0 && !platform::isPathSeparator(path[k - 1])) --k;
  if (k == 0) return ".";
  return k == 1 ? path.substr(0, 1) : path.substr(0, k - 1);
}

bool sameFile(const platform::FileStatus& status, uint64_t device, uint64_t inode) {
  return status.device == device && status.inode == inode;
}

// Files rotated past while an old one is being finished, kept to follow.
const size_t kMaxSuccessors = 16;

[[noreturn]] void fail(const char* message) {
  throw ProcessingException(__FILE__, __LINE__, message, 0);
}

}  // namespace

std::string LogMetrics::expandDatePattern(const std::string& fileName) {
  platform::LocalDate date = platform::today();
  return expandDatePattern(fileName, date.year, date.month, date.day);
}

std::string LogMetrics::expandDatePattern(const std::string& fileName, int year, int month,
                                          int day) {
  if (fileName.find('%') == std::string::npos) return fileName;  // no pattern to look for
  int length = 0;
  const char* found = regexMatch(fileName.c_str(), kDatePattern, &length);
  if (found == nullptr || length <= 0) return fileName;
  const size_t start = static_cast<size_t>(found - fileName.c_str());

  std::vector<std::string> pieces;
  splitLeftTrimmed(fileName.substr(start, static_cast<size_t>(length)), pieces, '%');
  std::string expansion;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    const char field = static_cast<char>(tolower(static_cast<unsigned char>(piece[0])));
    const size_t size = piece.size();
    if (field == 'd' || field == 'm') {
      if (size > 3) return fileName;
      expansion += digits(field == 'd' ? day : month, 2);
      if (size == 3) expansion += piece[2];
    } else if (field == 'y') {
      if (size > 5) return fileName;
      expansion += size >= 4 ? digits(year, 4) : digits(year % 100, 2);
      if (size == 3 || size == 5) expansion += piece[size - 1];
    }
  }
  return fileName.substr(0, start) + expansion + fileName.substr(start + length);
}

struct LogMetrics::Step {
  bool answered = false;  // line holds the answer
  std::string line;
  bool finished = false;  // an old file being finished has no further line
};

ResultInfo* LogMetrics::execute(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  const std::string include = command.args_.size() > 1 ? command.args_[1] : std::string();
  const std::string exclude = command.args_.size() > 2 ? command.args_[2] : std::string();
  bytesRead_ = 0;

  platform::FileStatus status;
  const bool haveStatus = chooseFile(command.args_[0], &status);
  Step step;
  if (haveStatus && finishOldFile(status, &step)) return answerOf(step, include, exclude);
  previousName_ = currentName_;
  platform::ReadableFile file;
  if (!(haveStatus ? file.open(currentName_, status) : file.open(currentName_))) {
    QV_LOG_WARN("Cannot open [" << currentName_ << "]");
    fail("Failed to open file for log metrics.");
  }
  step = readFollowedFile(file, false);
  bytesRead_ += file.bytesRead();
  return answerOf(step, include, exclude);
}

ResultInfo* LogMetrics::answerOf(const Step& step, const std::string& include,
                                 const std::string& exclude) {
  if (!step.answered) return new ResultInfo("EOF");
  if ((!include.empty() || !exclude.empty()) &&
      extractByRegex(step.line, include, exclude).empty()) {
    return new ResultInfo(int64_t{0});
  }
  return new ResultInfo(step.line);
}

bool LogMetrics::chooseFile(const std::string& fileName, platform::FileStatus* status) {
  currentName_ = expandDatePattern(fileName);
  if (platform::fileStatus(currentName_, status)) return true;
  if (previousName_.empty() || previousName_ == currentName_) {
    // A log that does not exist yet ends the start: what it will hold is new.
    if (errno == ENOENT) firstCall_ = false;
    QV_LOG_WARN("Failed to open log file " << currentName_);
    fail("Failed to stat the file for log metrics.");
  }
  // A dated file that does not exist yet keeps the reader on the last one.
  currentName_ = previousName_;
  return platform::fileStatus(currentName_, status);
}

bool LogMetrics::finishOldFile(const platform::FileStatus& current, Step* step) {
  if (identity_.known && sameFile(current, identity_.device, identity_.inode)) {
    successors_.clear();
    return false;
  }
  if (!identity_.known) {
    if (currentName_ != previousName_) restartAt(current);
    return false;
  }
  // Each file seen under the name since is followed in turn, even when the
  // name moves on again meanwhile; the last one is the current file.
  if (successors_.empty() || !sameFile(current, successors_.back().identity.device,
                                       successors_.back().identity.inode)) {
    successors_.push_back({FileIdentity{true, current.device, current.inode}, currentName_});
    if (successors_.size() > kMaxSuccessors) successors_.pop_front();
  }
  while (true) {
    if (readOldFile(step)) return true;
    const Successor next = successors_.front();
    successors_.pop_front();
    if (successors_.empty()) {
      restartAt(current);
      return step->answered;
    }
    // Rotated too: it is an old file now, read from its start.
    follow(next.name, next.identity);
    if (step->answered) return true;
  }
}

bool LogMetrics::readOldFile(Step* step) {
  // The old file under its own name (a dated one), or renamed beside it.
  std::string oldPath = previousName_;
  platform::FileStatus oldStatus;
  if (!platform::fileStatus(oldPath, &oldStatus) ||
      !sameFile(oldStatus, identity_.device, identity_.inode)) {
    if (!platform::findFileByIdentity(directoryOf(previousName_), identity_.device,
                                      identity_.inode, &oldPath)) {
      oldPath.clear();
    }
  }
  platform::ReadableFile old;
  if (oldPath.empty() || !old.open(oldPath) ||
      !sameFile(old.statusAtOpen(), identity_.device, identity_.inode)) {
    return false;
  }
  *step = readFollowedFile(old, true);
  bytesRead_ += old.bytesRead();
  return !step->finished;
}

void LogMetrics::restartAt(const platform::FileStatus& status) {
  successors_.clear();
  follow(currentName_, FileIdentity{true, status.device, status.inode});
}

void LogMetrics::follow(const std::string& name, const FileIdentity& identity) {
  previousName_ = name;
  identity_ = identity;
  position_ = 0;
  blankUntil_ = 0;
  remembered_.clear();
  previousSize_ = -1;
}

void LogMetrics::startAfterLastLine(platform::ReadableFile& file, LogLineScanner& scanner) {
  firstCall_ = false;
  if (file.seekToEnd() < 0) {
    position_ = 0;
    QV_LOG_WARN("Cannot set postition to End [" << currentName_ << "]");
    fail("Failed to seek end of file for log metrics.");
  }
  position_ = scanner.afterLastLineFeed();
  blankUntil_ = position_;
  remembered_ = scanner.bytesBefore(position_);
  previousSize_ = file.sizeAtOpen();
}

LogMetrics::Step LogMetrics::readFollowedFile(platform::ReadableFile& file, bool finishing) {
  const platform::FileStatus& opened = file.statusAtOpen();
  const int64_t end = opened.size;
  if (identity_.known && !sameFile(opened, identity_.device, identity_.inode)) {
    restartAt(opened);  // replaced since its status was read
  }
  identity_.known = true;
  identity_.device = opened.device;
  identity_.inode = opened.inode;
  LogLineScanner scanner(file, end);
  Step step;
  if (firstCall_) {
    startAfterLastLine(file, scanner);
    return step;
  }
  // Shrunk below the position, or other bytes before it: copied and
  // truncated, or replaced in place. Read again from the start.
  if (end < position_ || !scanner.holds(position_, remembered_)) {
    if (finishing) {  // an old file rewritten since: nothing of it is left to follow
      step.finished = true;
      return step;
    }
    position_ = 0;
    blankUntil_ = 0;
  }
  // One budget per request, shared with an old file finished before.
  const LogLineScanner::Result found = scanner.scan(
      position_, std::min(blankUntil_, end), LogLineScanner::kBlankBudget - bytesRead_);
  // A line without its line feed waits until its bytes stop growing.
  const int64_t written = found.outcome == LogLineScanner::kUnterminated ? found.dataEnd : end;
  const bool grown = written != previousSize_;
  previousSize_ = written;
  position_ = found.rest;
  step.finished = finishing && (found.outcome == LogLineScanner::kNothing ||
                                found.outcome == LogLineScanner::kUnterminated);
  if (found.outcome == LogLineScanner::kLine ||
      (found.outcome == LogLineScanner::kUnterminated && (finishing || !grown))) {
    step.answered = true;
    step.line = found.text;
    if (found.outcome == LogLineScanner::kUnterminated) position_ = found.dataEnd;
  }
  blankUntil_ = found.outcome == LogLineScanner::kBudgetSpent ? found.blankUntil : position_;
  remembered_ = scanner.bytesBefore(position_);
  return step;
}

}  // namespace quorvanta
