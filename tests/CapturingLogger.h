#ifndef QUORVANTA_TESTS_CAPTURINGLOGGER_H_
#define QUORVANTA_TESTS_CAPTURINGLOGGER_H_

#include <mutex>
#include <string>
#include <vector>

#include "lib/LogManager.h"
#include "lib/Logable.h"

namespace quorvanta {

// A logger at debug level that keeps every line as "LEVEL message"; installed
// for the life of the object.
class CapturingLogger : public Logable {
 public:
  CapturingLogger() { LogManager::getInstance()->setLogger(this); }
  ~CapturingLogger() override { LogManager::getInstance()->setLogger(nullptr); }

  bool isDebugEnabled() override { return true; }
  bool isInfoEnabled() override { return true; }
  bool isWarnEnabled() override { return true; }
  bool isErrorEnabled() override { return true; }
  bool isFatalEnabled() override { return true; }

  void debug(const std::string& m, const char*, int) override { add("DEBUG " + m); }
  void info(const std::string& m, const char*, int) override { add("INFO " + m); }
  void warn(const std::string& m, const char*, int) override { add("WARN " + m); }
  void error(const std::string& m, const char*, int) override { add("ERROR " + m); }
  void fatal(const std::string& m, const char*, int) override { add("FATAL " + m); }

  // True when some line begins with the text.
  bool has(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string& line : lines_)
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  // Every line joined by line feeds.
  std::string all() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(line);
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_CAPTURINGLOGGER_H_
