/*
 * Turns a log request into an answer in two stages: a follower, kept between requests, takes the
 * file name and returns a step, then the include and exclude patterns are applied to the line in
 * it. The date expansion stands apart as static functions that need no object; execute passes the
 * file name on unexpanded. A request without arguments throws before a follower is made.
 */
#include "lib/LogMetrics.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "lib/Exception.h"
#include "lib/LogFileFollower.h"
#include "lib/RegexSearch.h"
#include "lib/StringUtils.h"
#include "platform/LocalDate.h"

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

}  // namespace

std::string LogMetrics::expandDatePattern(const std::string& fileName) {
  if (fileName.find('%') == std::string::npos) return fileName;  // today's date not needed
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

  // Each piece is a field plus the separator after it, if one follows: for 5 March 2024,
  // "%yyyy-%mm-%dd" gives "yyyy-", "mm-" and "dd", which become "2024-03-05".
  std::vector<std::string> pieces;
  splitLeftTrimmed(fileName.substr(start, static_cast<size_t>(length)), pieces, '%');
  std::string expansion;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    const char field = static_cast<char>(tolower(static_cast<unsigned char>(piece[0])));
    const size_t size = piece.size();
    if (field == 'd' || field == 'm') {
      // A day or month may have at most two letters and a separator; a longer field leaves the
      // whole name unexpanded.
      if (size > 3) return fileName;
      expansion += digits(field == 'd' ? day : month, 2);
      if (size == 3) expansion += piece[2];
    } else if (field == 'y') {
      if (size > 5) return fileName;
      // The size counts the separator, so for 2024 "yy-" becomes "24-" and "yyyy-" becomes
      // "2024-".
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
  if (!follower_) follower_.reset(new LogFileFollower(currentName_, previousName_, firstCall_));
  return answerOf(follower_->next(command.args_[0]), include, exclude);
}

ResultInfo* LogMetrics::answerOf(const FollowedLogFile::Step& step, const std::string& include,
                                 const std::string& exclude) {
  if (!step.answered) return new ResultInfo("EOF");
  // The extracted text only decides whether the line passes: the answer is the whole line, and the
  // integer 0 keeps a filtered line distinct from "EOF".
  if ((!include.empty() || !exclude.empty()) &&
      extractByRegex(step.line, include, exclude).empty()) {
    return new ResultInfo(int64_t{0});
  }
  return new ResultInfo(step.line);
}

LogMetrics::LogMetrics(const std::string& name) : MetricItem(name) {}

// Defined here because the header only declares LogFileFollower, and unique_ptr needs the complete
// type to delete it.
LogMetrics::~LogMetrics() = default;

int64_t LogMetrics::lastRequestBytesRead() const {
  return follower_ ? follower_->lastRequestBytesRead() : 0;
}

int64_t LogMetrics::directoryListings() const {
  return follower_ ? follower_->directoryListings() : 0;
}

}  // namespace quorvanta
