/*
 * Keeps one shared text behind a lazily made single object; the setter and getter copy it under
 * textLock_, while initialize() takes only initLock_ and so does not hold them up.
 */
#include "lib/CapabilitiesManager.h"

#include "lib/LogManager.h"
#include "zthread/Guard.h"

namespace quorvanta {

CapabilitiesManager* CapabilitiesManager::getInstance() {
  // Never destroyed: request threads may still use it while the process exits.
  static CapabilitiesManager* instance = new CapabilitiesManager();
  return instance;
}

CapabilitiesManager::~CapabilitiesManager() {}

void CapabilitiesManager::initialize() {
  ZThread::Guard<ZThread::FastMutex> guard(initLock_);
  QV_LOG_INFO("Capabilities Manager initialized.");
}

void CapabilitiesManager::setCapabilities(const std::string& text) {
  ZThread::Guard<ZThread::FastMutex> guard(textLock_);
  capabilities_ = text;
}

std::string CapabilitiesManager::getCapabilities() {
  ZThread::Guard<ZThread::FastMutex> guard(textLock_);
  // The copy is made before the guard releases the lock.
  return capabilities_;
}

}  // namespace quorvanta
