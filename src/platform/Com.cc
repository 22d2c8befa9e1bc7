/*
 * Imitates the sequence of COM calls that leads to a WMI query. A thread initialises COM, makes a
 * locator, connects to a namespace, runs a query there and takes the objects from the enumerator.
 * Each of the five steps first answers a failure injected for it, before its own checks and
 * without changing any state. Initialisation is remembered per thread, the security setting and
 * the injected failures per process.
 */
#include "platform/Com.h"

#include <atomic>
#include <cctype>
#include <sstream>

#include "platform/WmiClasses.h"

namespace quorvanta {
namespace platform {

namespace {

// Must equal the number of ComStep enumerators, whose values index the array below.
const int kStepCount = 5;
// Static storage starts at zero, which is kOk: no step fails until setComFailure says so.
std::atomic<HResult> injectedFailures[kStepCount];
std::atomic<bool> securitySet(false);
thread_local bool threadInitialized = false;

HResult injected(ComStep step) { return injectedFailures[static_cast<int>(step)].load(); }

// The namespace's canonical name, or empty when it is not one we answer.
std::string canonicalNamespace(const ComString& name) {
  std::string narrow;
  for (char16_t unit : name) {
    char c = static_cast<char>(unit & 0xFF);
    // Both separators and either case lead to one spelling: "root/cimv2" becomes "ROOT\CIMV2".
    narrow += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  if (narrow == "ROOT\\WMI" || narrow == "ROOT\\CIMV2") return narrow;
  return std::string();
}

std::string upperCase(const std::string& text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The class of "Select * from <class>", or empty when the query has another form.
std::string selectedClass(const std::string& query) {
  std::istringstream words(query);
  std::string select, star, from, className, rest;
  words >> select >> star >> from >> className;
  // Reading a fifth word must fail: a query with a where clause is refused, not answered as if it
  // had none. With fewer than four words className stays empty, which also means refusal.
  if (upperCase(select) != "SELECT" || star != "*" || upperCase(from) != "FROM" ||
      (words >> rest)) {
    return std::string();
  }
  return className;
}

}  // namespace

HResult WmiObject::get(const std::string& property, ComString* value, bool* isNull) const {
  auto it = properties_.find(property);
  if (it == properties_.end()) return kErrorNotFound;
  *isNull = it->second == nullptr;
  // Cleared for a null property too, so that no text of an earlier call remains.
  value->clear();
  if (it->second != nullptr) {
    // The unsigned type keeps a byte above 127 from being sign-extended: 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (unsigned char c : *it->second) value->push_back(static_cast<char16_t>(c));
  }
  return kOk;
}

void WmiObject::set(const std::string& property, const std::string& value) {
  properties_[property].reset(new std::string(value));
}

void WmiObject::setNull(const std::string& property) { properties_[property].reset(); }

WmiEnumerator::WmiEnumerator(std::vector<std::unique_ptr<WmiObject>> objects)
    : objects_(std::move(objects)), position_(0) {}

// Ownership of each object passes to the caller, so the enumerator can be walked only once. The
// timeout is ignored, since the objects are all there already.
HResult WmiEnumerator::next(long, std::unique_ptr<WmiObject>* object) {
  if (position_ >= objects_.size()) {
    object->reset();
    return kFalse;
  }
  *object = std::move(objects_[position_++]);
  return kOk;
}

HResult WmiServices::execQuery(const std::string& language, const std::string& query, long,
                               std::unique_ptr<WmiEnumerator>* enumerator) const {
  if (injected(ComStep::kExecQuery) != kOk) return injected(ComStep::kExecQuery);
  if (upperCase(language) != "WQL") return kErrorInvalidQueryType;
  std::string className = selectedClass(query);
  if (className.empty()) return kErrorInvalidQuery;
  std::vector<std::unique_ptr<WmiObject>> objects;
  // The class is looked up within this connection's namespace. On any failure *enumerator is left
  // as it was.
  if (!wmiClassObjects(name_, className, &objects)) return kErrorInvalidClass;
  enumerator->reset(new WmiEnumerator(std::move(objects)));
  return kOk;
}

void setComFailure(ComStep step, HResult code) {
  injectedFailures[static_cast<int>(step)].store(code);
}

HResult comInitialize() {
  if (injected(ComStep::kInitialize) != kOk) return injected(ComStep::kInitialize);
  // kFalse is positive, so succeeded() accepts a repeated initialisation.
  if (threadInitialized) return kFalse;
  threadInitialized = true;
  return kOk;
}

HResult comInitializeSecurity() {
  if (injected(ComStep::kSecurity) != kOk) return injected(ComStep::kSecurity);
  if (!threadInitialized) return kErrorNotInitialized;
  // The exchange reads and sets in one step: of several threads calling at once, exactly one gets
  // kOk.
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
