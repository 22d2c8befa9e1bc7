#ifndef QUORVANTA_PLATFORM_COM_H_
#define QUORVANTA_PLATFORM_COM_H_

#include <cstdint>
#include <memory>
#include <string>

namespace quorvanta {
namespace platform {

// The stand-in for COM and WMI: the calls a data retriever makes, with the
// result codes of their Windows counterparts. Namespaces are answered from
// Linux data where it exists and from the stand-in store otherwise.

typedef int32_t HResult;
typedef std::u16string ComString;

const HResult kOk = 0;
const HResult kFalse = 1;  // success: already initialised on this thread
const HResult kErrorFail = static_cast<HResult>(0x80004005u);
const HResult kErrorTooLate = static_cast<HResult>(0x80010119u);       // security set already
const HResult kErrorNotInitialized = static_cast<HResult>(0x800401F0u);
const HResult kErrorInvalidNamespace = static_cast<HResult>(0x8004100Eu);

inline bool succeeded(HResult result) { return result >= 0; }

// A connection to one namespace.
class WmiServices {
 public:
  explicit WmiServices(const std::string& name) : name_(name) {}
  const std::string& namespaceName() const { return name_; }

 private:
  std::string name_;
};

// The entry point that connects to namespaces.
class WmiLocator {
 public:
  // Known namespaces: ROOT\WMI and ROOT\CIMV2 (any case; '/' also
  // separates). An unknown one gives kErrorInvalidNamespace.
  HResult connectServer(const ComString& name, std::unique_ptr<WmiServices>* services);
};

// Initialises COM on the calling thread for the multithreaded apartment.
// A repeat on the same thread gives kFalse.
HResult comInitialize();

// Sets the process-wide default security once; later calls give
// kErrorTooLate, a thread without COM kErrorNotInitialized.
HResult comInitializeSecurity();

// Makes a locator; kErrorNotInitialized on a thread without COM.
HResult createWmiLocator(std::unique_ptr<WmiLocator>* locator);

// Test seam: the step answers the code (a failure) until it is set to kOk.
enum class ComStep { kInitialize, kSecurity, kCreateLocator, kConnect };
void setComFailure(ComStep step, HResult code);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_COM_H_
