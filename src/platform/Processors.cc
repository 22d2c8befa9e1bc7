/*
 * Counts matching lines in one proc file at a time and tries the next source whenever the count is
 * zero, so an unreadable file and one without matches are treated alike.
 */
#include "platform/Processors.h"

#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

bool startsWith(const std::string& line, const char* prefix) {
  // A line shorter than the prefix compares unequal, so it needs no length check.
  return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Lines of the file that satisfy the test; 0 when it cannot be read.
template <typename Test>
int countLines(const char* relativePath, Test test) {
  std::string content;
  if (!readProcFile(relativePath, &content)) return 0;
  std::istringstream lines(content);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (test(line)) ++count;
  }
  return count;
}

// "processor\t: 3"
bool isProcessorEntry(const std::string& line) {
  if (!startsWith(line, "processor")) return false;
  std::string::size_type colon = line.find(':');
  // 9 is the length of "processor"; only blanks may precede the colon, so "processor id : 3" is
  // not counted.
  return colon != std::string::npos &&
         line.find_first_not_of(" \t", 9) == colon;
}

// "cpu3 ..." but not the total line "cpu ..."
bool isProcessorStatLine(const std::string& line) {
  return startsWith(line, "cpu") && line.size() > 3 && isdigit(static_cast<unsigned char>(line[3]));
}

}  // namespace

int processorCount() {
  int count = countLines("cpuinfo", isProcessorEntry);
  if (count == 0) count = countLines("stat", isProcessorStatLine);
  if (count == 0) count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // A sysconf failure (-1) becomes 1 here, so the result is always positive.
  return count > 0 ? count : 1;
}

}  // namespace platform
}  // namespace quorvanta
