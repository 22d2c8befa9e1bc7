// The log-file reader: the date expansion of an arbitrary name, and a group
// following a file with arbitrary contents. The input, cut at zero bytes, is
// the file name, the contents before the first request, the lines appended
// after it, and the include and exclude patterns. The name keeps only the
// bytes of a plain file name (and "%") and lies in the scratch directory.
// The first request answers "EOF"; the following ones answer written text
// (the appended lines, the first of them may begin in the earlier contents),
// 0 or "EOF", and reach "EOF" within one request per appended byte; after
// the first "EOF" only an unterminated last line may still come, once (a
// line that reads "EOF" looks like the end, so its input is only bounded).
// Then the file is renamed and written on while a new one holds the
// appended lines: the answers are text of either, and reach "EOF".
#ifndef QUORVANTA_FUZZ_LOGREADERENTRY_H_
#define QUORVANTA_FUZZ_LOGREADERENTRY_H_

#include <cctype>
#include <memory>

#include "FuzzSupport.h"
#include "lib/Exception.h"
#include "lib/LogMetrics.h"
#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"

namespace qvfuzz {

inline std::string plainFileName(const std::string& text) {
  std::string name;
  for (char c : text.substr(0, 100)) {
    if (std::isalnum(static_cast<unsigned char>(c)) || std::string("%._-").find(c) != std::string::npos) {
      name += c;
    }
  }
  return name.empty() || name == "." || name == ".." ? "log" : name;
}

// One request of the group: its answer, or false when it failed.
inline bool logRequest(quorvanta::LogMetrics& group, const quorvanta::MetricCommand& command,
                    std::string& answer) {
  try {
    std::unique_ptr<quorvanta::ResultInfo> result(group.execute(command));
    check(result != nullptr, "a request has an answer");
    answer = result->getValue();
    return true;
  } catch (const quorvanta::Exception&) {
    return false;
  }
}

// The text of an answer without its leading blanks (the reader keeps only
// some) and zero bytes, which the reader drops there.
inline std::string answeredText(const std::string& answer) {
  size_t k = 0;
  while (k < answer.size() && (static_cast<unsigned char>(answer[k]) <= 32 || answer[k] == 127)) ++k;
  return answer.substr(k);
}

inline std::string withoutZeros(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c != '\0') kept += c;
  }
  return kept;
}

inline void checkDateExpansion(const std::string& name) {
  const std::string expanded = quorvanta::LogMetrics::expandDatePattern(name, 2024, 2, 9);
  if (name.find('%') == std::string::npos) check(expanded == name, "no pattern, no change");
  check(expanded.size() <= name.size() + 8, "one pattern expands at most a few bytes");
  check(quorvanta::LogMetrics::expandDatePattern(name, 2024, 2, 9) == expanded,
        "the expansion is the same every time");
}

// Renamed while its program still writes it, and a new file made under the
// name: the lines of both come, each written text, and the requests reach
// "EOF".
inline void checkRotation(quorvanta::LogMetrics& group, const quorvanta::MetricCommand& command,
                          const std::string& file, const std::string& before,
                          const std::string& appended) {
  const std::string renamed = file + ".1";
  if (std::rename(file.c_str(), renamed.c_str()) != 0) return;
  writeFile(file, appended);
  appendFile(renamed, before);
  const std::string old = withoutZeros(before + appended + before);
  const std::string now = withoutZeros(appended);
  const bool eofWritten = (old + now).find("EOF") != std::string::npos;
  std::string answer;
  bool ended = false;
  bool failed = false;
  for (size_t i = 0; i <= 2 * (before.size() + appended.size()) + 4 && !ended; ++i) {
    failed = !logRequest(group, command, answer);
    if (failed) break;
    ended = answer == "EOF" && !eofWritten;
    const std::string text = answeredText(answer);
    check(answer == "EOF" || answer == "0" ||
              (!text.empty() && (old.find(text) != std::string::npos ||
                                 now.find(text) != std::string::npos)),
          "an answer after a rotation is written text or 0");
  }
  check(ended || eofWritten || failed, "the lines of both files end");
  std::remove(renamed.c_str());
}

inline int fuzzLogReader(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = splitAtZero(data, size, 5);
  checkDateExpansion(parts[0]);
  LoggingEverything logging;
  const std::string pattern = scratch().path() + "/" + plainFileName(parts[0]);
  const std::string file = quorvanta::LogMetrics::expandDatePattern(pattern);
  writeFile(file, parts[1]);

  quorvanta::LogMetrics group;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_logreader";
  command.args_ = {pattern, parts[3].substr(0, 64), parts[4].substr(0, 64)};
  std::string answer;
  if (logRequest(group, command, answer)) check(answer == "EOF", "the first request starts at the end");

  const std::string& appended = parts[2];
  const std::string written = withoutZeros(parts[1] + appended);
  appendFile(file, appended);
  int answersAfterEnd = -1;  // -1 until the first "EOF"
  for (size_t i = 0; i <= appended.size() + 2; ++i) {
    if (!logRequest(group, command, answer)) break;
    if (answer == "EOF") {
      if (written.find("EOF") != std::string::npos) continue;  // may be a line "EOF"
      if (answersAfterEnd >= 0) break;
      answersAfterEnd = 0;
      continue;
    }
    if (answersAfterEnd >= 0) {
      check(++answersAfterEnd == 1, "after the end only the unterminated last line comes");
    }
    const std::string text = answeredText(answer);
    check(answer == "0" || (!text.empty() && written.find(text) != std::string::npos),
          "an answer is written text or 0");
    check(i <= appended.size() + 1, "the appended lines end");
  }
  checkRotation(group, command, file, parts[1], appended);
  std::remove(file.c_str());
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_LOGREADERENTRY_H_
