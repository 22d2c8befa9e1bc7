#ifndef QUORVANTA_TESTS_RECORDINGLOGGER_H_
#define QUORVANTA_TESTS_RECORDINGLOGGER_H_

#include <mutex>
#include <string>
#include <vector>

#include "lib/LogManager.h"
#include "lib/Logable.h"

namespace quorvanta {

// A logger that keeps every message it is given, installed for the life of
// the object. Level: 0 none ... 5 debug.
class RecordingLogger : public Logable {
 public:
  explicit RecordingLogger(int level = 5) : level_(level) {
    LogManager::getInstance()->setLogger(this);
  }
  ~RecordingLogger() override { LogManager::getInstance()->setLogger(nullptr); }

  bool isDebugEnabled() override { return level_ >= 5; }
  bool isInfoEnabled() override { return level_ >= 4; }
  bool isWarnEnabled() override { return level_ >= 3; }
  bool isErrorEnabled() override { return level_ >= 2; }
  bool isFatalEnabled() override { return level_ >= 1; }

  void debug(const std::string& message, const char*, int) override { keep(message); }
  void info(const std::string& message, const char*, int) override { keep(message); }
  void warn(const std::string& message, const char*, int) override { keep(message); }
  void error(const std::string& message, const char*, int) override { keep(message); }
  void fatal(const std::string& message, const char*, int) override { keep(message); }

  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

  bool contains(const std::string& message) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& kept : messages_) {
      if (kept == message) return true;
    }
    return false;
  }

 private:
  void keep(const std::string& message) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(message);
  }

  int level_;
  std::mutex lock_;
  std::vector<std::string> messages_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_RECORDINGLOGGER_H_
