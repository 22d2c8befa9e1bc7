#ifndef QUORVANTA_LIB_LOGMANAGER_H_
#define QUORVANTA_LIB_LOGMANAGER_H_

#include <sstream>

#include "lib/Logable.h"

namespace quorvanta {

// The process-wide holder of the active logger (null until one is set).
class LogManager {
 public:
  static LogManager* getInstance();

  // Stores the logger; one set earlier is neither deleted nor told.
  void setLogger(Logable* logger) { logger_ = logger; }
  Logable* getLogger() const { return logger_; }

  virtual ~LogManager();

 private:
  LogManager() : logger_(nullptr) {}
  Logable* logger_;
};

}  // namespace quorvanta

// The one logging pattern: skip when no logger or the level is off, otherwise
// build the text in a string stream and hand it over with the caller's place.
#define QV_LOG_AT(test, writer, expr)                                        \
  do {                                                                       \
    ::quorvanta::Logable* qv_logger_ =                                       \
        ::quorvanta::LogManager::getInstance()->getLogger();                 \
    if (qv_logger_ != nullptr && qv_logger_->test()) {                       \
      std::ostringstream qv_text_;                                           \
      qv_text_ << expr;                                                      \
      qv_logger_->writer(qv_text_.str(), __FILE__, __LINE__);                \
    }                                                                        \
  } while (0)

#define QV_LOG_DEBUG(expr) QV_LOG_AT(isDebugEnabled, debug, expr)
#define QV_LOG_INFO(expr) QV_LOG_AT(isInfoEnabled, info, expr)
#define QV_LOG_WARN(expr) QV_LOG_AT(isWarnEnabled, warn, expr)
#define QV_LOG_ERROR(expr) QV_LOG_AT(isErrorEnabled, error, expr)
#define QV_LOG_FATAL(expr) QV_LOG_AT(isFatalEnabled, fatal, expr)

#endif  // QUORVANTA_LIB_LOGMANAGER_H_
