#ifndef QUORVANTA_LIB_CAPABILITIESMANAGER_H_
#define QUORVANTA_LIB_CAPABILITIESMANAGER_H_

#include <string>

#include "zthread/FastMutex.h"

namespace quorvanta {

// The process-wide holder in which the hosting program can keep one
// capabilities text (empty at first). Made on first use, never destroyed.
// Every operation may be called from any thread.
class CapabilitiesManager {
 public:
  static CapabilitiesManager* getInstance();

  // Logs that the manager is initialized; serialised with itself.
  void initialize();

  void setCapabilities(const std::string& text);
  std::string getCapabilities();

  virtual ~CapabilitiesManager();

 private:
  CapabilitiesManager() {}

  std::string capabilities_;
  ZThread::FastMutex initLock_;
  ZThread::FastMutex textLock_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CAPABILITIESMANAGER_H_
