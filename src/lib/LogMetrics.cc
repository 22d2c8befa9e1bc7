#include "lib/LogMetrics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/RegexSearch.h"
#include "lib/StringUtils.h"
#include "platform/LocalDate.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {

// A "%" and a run of d, m or y letters for each of day, month and year, in
// any order, one arbitrary character between the fields.
const char kDatePattern[] =
    "%[dD]+.%[mM]+.%[yY]+|%[dD]+.%[yY]+.%[mM]+|%[yY]+.%[mM]+.%[dD]+|"
    "%[yY]+.%[dD]+.%[mM]+|%[mM]+.%[dD]+.%[yY]+|%[mM]+.%[yY]+.%[dD]+";

// Lines are read in pieces of at most this many bytes.
const size_t kMaxLinePiece = 65535;

std::string digits(int value, int width) {
  char text[16];
  snprintf(text, sizeof(text), "%0*d", width, value);
  return text;
}

// Bytes that end a line or pad it: controls, blanks and DEL. Bytes of 128
// and above are text (UTF-8), so they stay.
bool isLineEndByte(unsigned char c) { return c <= 32 || c == 127; }

bool isBlankLine(const std::string& line) {
  for (unsigned char c : line) {
    if (!isLineEndByte(c)) return false;
  }
  return true;
}

std::string trimLineEnd(const std::string& line) { return rtrimControlBytes(line); }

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

ResultInfo* LogMetrics::execute(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  const std::string include = command.args_.size() > 1 ? command.args_[1] : std::string();
  const std::string exclude = command.args_.size() > 2 ? command.args_[2] : std::string();

  platform::FileStatus status;
  const bool haveStatus = chooseFile(command.args_[0], &status);
  platform::ReadableFile file;
  if (!(haveStatus ? file.open(currentName_, status) : file.open(currentName_))) {
    QV_LOG_WARN("Cannot open [" << currentName_ << "]");
    fail("Failed to open file for log metrics.");
  }
  std::string line;
  if (!readNextLine(file, &line)) return new ResultInfo("EOF");
  if ((!include.empty() || !exclude.empty()) && extractByRegex(line, include, exclude).empty()) {
    return new ResultInfo(int64_t{0});
  }
  return new ResultInfo(line);
}

bool LogMetrics::chooseFile(const std::string& fileName, platform::FileStatus* status) {
  currentName_ = expandDatePattern(fileName);
  bool haveStatus = platform::fileStatus(currentName_, status);
  if (!haveStatus) {
    if (previousName_.empty() || previousName_ == currentName_) {
      QV_LOG_WARN("Failed to open log file " << currentName_);
      fail("Failed to stat the file for log metrics.");
    }
    // A dated file that does not exist yet keeps the reader on the last one.
    currentName_ = previousName_;
    haveStatus = platform::fileStatus(currentName_, status);
  } else if (currentName_ != previousName_) {
    position_ = 0;
  }
  previousName_ = currentName_;
  return haveStatus;
}

int64_t LogMetrics::seekStart(platform::ReadableFile& file) {
  // The open file decides: one that shrank below the position (truncated)
  // or another file under the same name (rotated) is read from its start.
  const platform::FileStatus& opened = file.statusAtOpen();
  if (opened.size < position_ ||
      (identity_.known && (identity_.device != opened.device || identity_.inode != opened.inode))) {
    position_ = 0;
  }
  identity_.known = true;
  identity_.device = opened.device;
  identity_.inode = opened.inode;

  if (firstCall_) {
    firstCall_ = false;
    position_ = file.seekToEnd();
    if (position_ < 0) {
      position_ = 0;
      QV_LOG_WARN("Cannot set postition to End [" << currentName_ << "]");
      fail("Failed to seek end of file for log metrics.");
    }
    return position_;
  }
  if (file.seek(position_)) return position_;
  const int64_t tried = position_;
  position_ = 0;
  const int64_t end = file.seekToEnd();
  if (end < 0) {
    QV_LOG_WARN("Cannot set postition to [" << tried << "] for [" << currentName_ << "]");
    fail("Failed to seek file for log metrics.");
  }
  return end;
}

bool LogMetrics::readNextLine(platform::ReadableFile& file, std::string* line) {
  int64_t offset = seekStart(file);
  // Read no further than the file reached when it was opened, so a file
  // that keeps growing cannot hold the request.
  const int64_t limit = std::max(offset, file.sizeAtOpen());
  std::string piece;
  while (offset < limit) {
    const int64_t left = std::min<int64_t>(static_cast<int64_t>(kMaxLinePiece), limit - offset);
    if (!file.readLinePiece(&piece, static_cast<size_t>(left))) return false;
    offset += static_cast<int64_t>(piece.size());
    line->assign(piece.c_str());  // a zero byte ends the line's text
    if (!isBlankLine(*line)) {
      position_ = offset;
      *line = trimLineEnd(*line);
      return true;
    }
  }
  return false;
}

}  // namespace quorvanta
