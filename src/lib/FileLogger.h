#ifndef QUORVANTA_LIB_FILELOGGER_H_
#define QUORVANTA_LIB_FILELOGGER_H_

#include <ctime>
#include <string>

#include "lib/Logable.h"
#include "platform/Descriptor.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// Writes one prefixed line per message to a file and moves the file to
// "<name>.old" once it grows past maxSizeMB megabytes. The file is opened
// without following a link in its last part and made 0640 (less the umask)
// when missing; when it cannot be opened, lines are dropped. A line that
// could not be written whole (a full disk) is ended before the next one.
class FileLogger : public Logable {
 public:
  FileLogger(const char* fileName, int level, int maxSizeMB);
  ~FileLogger() override;

  bool isDebugEnabled() override { return level_ > 4; }
  bool isInfoEnabled() override { return level_ > 3; }
  bool isWarnEnabled() override { return level_ > 2; }
  bool isErrorEnabled() override { return level_ > 1; }
  bool isFatalEnabled() override { return level_ > 0; }

  void debug(const std::string& m, const char* f, int l) override { write(m, 5, f, l); }
  void info(const std::string& m, const char* f, int l) override { write(m, 4, f, l); }
  void warn(const std::string& m, const char* f, int l) override { write(m, 3, f, l); }
  void error(const std::string& m, const char* f, int l) override { write(m, 2, f, l); }
  void fatal(const std::string& m, const char* f, int l) override { write(m, 1, f, l); }

  virtual bool isLevel6Enabled() { return level_ > 5; }
  virtual void logLevel6(const std::string& m, const char* f, int l) { write(m, 6, f, l); }

  // Writes the line whatever its level: filtering is the caller's task.
  virtual void write(const std::string& message, int level, const char* file, int line);

  // Closes the file, holding the lock.
  void close();

  // 0 while the file is open (or no name was given), otherwise the errno of
  // the last failed open.
  int openError();

 protected:
  // The clock of the line prefix, in whole seconds.
  virtual time_t currentTime() const { return time(nullptr); }

 private:
  void open();
  void rollOver();
  std::string prefix(int level, const char* file, int line);

  int level_;
  std::string fileName_;
  int maxSizeMB_;
  int openError_ = 0;
  platform::Descriptor file_;
  bool lineCut_ = false;  // the file ends inside a line that was cut short
  ZThread::FastMutex lock_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_FILELOGGER_H_
