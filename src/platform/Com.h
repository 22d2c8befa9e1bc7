#ifndef QUORVANTA_PLATFORM_COM_H_
#define QUORVANTA_PLATFORM_COM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
const HResult kErrorNotFound = static_cast<HResult>(0x80041002u);         // no such property
const HResult kErrorInvalidClass = static_cast<HResult>(0x80041010u);
const HResult kErrorInvalidQueryType = static_cast<HResult>(0x80041011u);  // not WQL
const HResult kErrorInvalidQuery = static_cast<HResult>(0x80041017u);

const long kWbemFlagReturnImmediately = 0x10;
const long kWbemFlagForwardOnly = 0x20;
const long kWbemInfinite = -1;

inline bool succeeded(HResult result) { return result >= 0; }

// One object of a class: named properties, each a text or null.
class WmiObject {
 public:
  // The property's value, or *isNull set when it has none; kErrorNotFound
  // for a property the object does not have.
  HResult get(const std::string& property, ComString* value, bool* isNull) const;

  void set(const std::string& property, const std::string& value);
  void setNull(const std::string& property);

 private:
  std::map<std::string, std::unique_ptr<std::string>> properties_;
};

// The objects a query found, handed out one at a time.
class WmiEnumerator {
 public:
  explicit WmiEnumerator(std::vector<std::unique_ptr<WmiObject>> objects);

  // The next object (kOk), or kFalse and no object when there are no more.
  HResult next(long timeout, std::unique_ptr<WmiObject>* object);

 private:
  std::vector<std::unique_ptr<WmiObject>> objects_;
  size_t position_;
};

// A connection to one namespace.
class WmiServices {
 public:
  explicit WmiServices(const std::string& name) : name_(name) {}
  const std::string& namespaceName() const { return name_; }

  // Runs a query of the form "Select * from <class>" (WQL, keywords in any
  // case). Classes answered: in ROOT\CIMV2 Win32_MountPoint,
  // Win32_SystemNetworkConnections and Win32_MappedLogicalDisk, in ROOT\WMI
  // MSiSCSIInitiator_PersistentDevices (see WmiClasses.h). Another language
  // gives kErrorInvalidQueryType, another form kErrorInvalidQuery, another
  // class kErrorInvalidClass.
  HResult execQuery(const std::string& language, const std::string& query, long flags,
                    std::unique_ptr<WmiEnumerator>* enumerator) const;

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
enum class ComStep { kInitialize, kSecurity, kCreateLocator, kConnect, kExecQuery };
void setComFailure(ComStep step, HResult code);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_COM_H_
