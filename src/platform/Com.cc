#include "platform/Com.h"

#include <atomic>
#include <cctype>

namespace quorvanta {
namespace platform {

namespace {

const int kStepCount = 4;
std::atomic<HResult> injectedFailures[kStepCount];
std::atomic<bool> securitySet(false);
thread_local bool threadInitialized = false;

HResult injected(ComStep step) { return injectedFailures[static_cast<int>(step)].load(); }

// The namespace's canonical name, or empty when it is not one we answer.
std::string canonicalNamespace(const ComString& name) {
  std::string narrow;
  for (char16_t unit : name) {
    char c = static_cast<char>(unit & 0xFF);
    narrow += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  if (narrow == "ROOT\\WMI" || narrow == "ROOT\\CIMV2") return narrow;
  return std::string();
}

}  // namespace

void setComFailure(ComStep step, HResult code) {
  injectedFailures[static_cast<int>(step)].store(code);
}

HResult comInitialize() {
  if (injected(ComStep::kInitialize) != kOk) return injected(ComStep::kInitialize);
  if (threadInitialized) return kFalse;
  threadInitialized = true;
  return kOk;
}

HResult comInitializeSecurity() {
  if (injected(ComStep::kSecurity) != kOk) return injected(ComStep::kSecurity);
  if (!threadInitialized) return kErrorNotInitialized;
  return securitySet.exchange(true) ? kErrorTooLate : kOk;
}

HResult createWmiLocator(std::unique_ptr<WmiLocator>* locator) {
  if (injected(ComStep::kCreateLocator) != kOk) return injected(ComStep::kCreateLocator);
  if (!threadInitialized) return kErrorNotInitialized;
  locator->reset(new WmiLocator());
  return kOk;
}

HResult WmiLocator::connectServer(const ComString& name,
                                  std::unique_ptr<WmiServices>* services) {
  if (injected(ComStep::kConnect) != kOk) return injected(ComStep::kConnect);
  std::string canonical = canonicalNamespace(name);
  if (canonical.empty()) return kErrorInvalidNamespace;
  services->reset(new WmiServices(canonical));
  return kOk;
}

}  // namespace platform
}  // namespace quorvanta
