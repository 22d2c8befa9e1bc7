#ifndef QUORVANTA_TESTS_RECORDINGLOGGER_H_
#define QUORVANTA_TESTS_RECORDINGLOGGER_H_

#include <string>
#include <vector>

#include "lib/LogManager.h"
#include "lib/Logable.h"

namespace quorvanta {

// Keeps every message as "<LEVEL> <message>"; level as in FileLogger.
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

  std::vector<std::string> lines;

 private:
  void add(const char* word, const std::string& m) { lines.push_back(std::string(word) + " " + m); }
  int level_;
};

// Installs a logger for the life of the scope and removes it again.
class ScopedLogger {
 public:
  explicit ScopedLogger(Logable* logger) { LogManager::getInstance()->setLogger(logger); }
  ~ScopedLogger() { LogManager::getInstance()->setLogger(nullptr); }
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_RECORDINGLOGGER_H_
