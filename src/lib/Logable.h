/*
 * Lets code log through QV_LOG_AT without knowing the logger behind it: the macro calls a level
 * test and, only when that is true, builds the text and passes it to the writer of that level.
 */
#ifndef QUORVANTA_LIB_LOGABLE_H_
#define QUORVANTA_LIB_LOGABLE_H_

#include <string>

namespace quorvanta {

// The logger interface. Writers do not filter: callers test the level first.
class Logable {
 public:
  // LogManager deletes its logger through this type, so the destructor must be virtual.
  virtual ~Logable() {}

  virtual bool isDebugEnabled() = 0;
  virtual bool isInfoEnabled() = 0;
  virtual bool isWarnEnabled() = 0;
  virtual bool isErrorEnabled() = 0;
  virtual bool isFatalEnabled() = 0;

  virtual void debug(const std::string& message, const char* file, int line) = 0;
  virtual void info(const std::string& message, const char* file, int line) = 0;
  virtual void warn(const std::string& message, const char* file, int line) = 0;
  virtual void error(const std::string& message, const char* file, int line) = 0;
  virtual void fatal(const std::string& message, const char* file, int line) = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGABLE_H_
