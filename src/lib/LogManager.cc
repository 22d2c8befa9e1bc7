#include "lib/LogManager.h"

namespace quorvanta {

LogManager* LogManager::getInstance() {
  // Never destroyed: worker threads may still log while the process exits.
  static LogManager* instance = new LogManager();
  return instance;
}

LogManager::~LogManager() { delete logger_; }

}  // namespace quorvanta
