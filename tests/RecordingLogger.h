#ifndef QUORVANTA_TESTS_RECORDINGLOGGER_H_
#define QUORVANTA_TESTS_RECORDINGLOGGER_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "lib/LogManager.h"
#include "lib/Logable.h"

namespace quorvanta {

// Keeps every message as "<LEVEL> <message>"; level as in FileLogger (5 keeps
// all). Safe to log to and read from on several threads.
class RecordingLogger : public Logable {
 public:
  explicit RecordingLogger(int level = 5) : level_(level) {}

  bool isDebugEnabled() override { return level_ > 4; }
  bool isInfoEnabled() override { return level_ > 3; }
  bool isWarnEnabled() override { return level_ > 2; }
  bool isErrorEnabled() override { return level_ > 1; }
  bool isFatalEnabled() override { return level_ > 0; }

  void debug(const std::string& m, const char*, int) override { add("DEBUG", m); }
  void info(const std::string& m, const char*, int) override { add("INFO", m); }
  void warn(const std::string& m, const char*, int) override { add("WARN", m); }
  void error(const std::string& m, const char*, int) override { add("ERROR", m); }
  void fatal(const std::string& m, const char*, int) override { add("FATAL", m); }

  // A copy of the lines kept so far.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // True when a line of the level begins with the text.
  bool has(const std::string& level, const std::string& prefix) const {
    const std::string start = level + " " + prefix;
    for (const std::string& line : lines()) {
      if (line.compare(0, start.size(), start) == 0) return true;
    }
    return false;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

  // Every line, each ended by a newline.
  std::string all() const {
    std::string text;
    for (const std::string& line : lines()) text += line + "\n";
    return text;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  void add(const char* level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(level) + " " + message);
  }

  const int level_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The message of a recorded line, without its level.
inline std::string messageOf(const std::string& line) {
  return line.substr(line.find(' ') + 1);
}

// Installs a logger for the life of the scope and removes it again.
class ScopedLogger {
 public:
  explicit ScopedLogger(Logable* logger) { LogManager::getInstance()->setLogger(logger); }
  ~ScopedLogger() { LogManager::getInstance()->setLogger(nullptr); }
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_RECORDINGLOGGER_H_
