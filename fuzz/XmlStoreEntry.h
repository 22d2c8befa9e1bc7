// The XML configuration store: load a file in both layouts, read every entry
// through every getter, dump it to the log and mask it.
#ifndef QUORVANTA_FUZZ_XMLSTOREENTRY_H_
#define QUORVANTA_FUZZ_XMLSTOREENTRY_H_

#include "FuzzSupport.h"
#include "lib/ConfigurationFileAccess.h"

namespace qvfuzz {

inline void readEverything(const quorvanta::ConfigurationFileAccess& store) {
  // The loop walks its own copy of the map while the getters query the store.
  quorvanta::ConfigurationFileAccess::PropertyMap properties = store.getProperties();
  std::vector<std::string> values;
  for (const auto& entry : properties) {
    store.getString(entry.first);
    store.getStringOrDefault(entry.first, "default");
    // The fallback is passed as text for the number and boolean getters too.
    store.getIntOrDefault(entry.first, "8042");
    store.getBoolOrDefault(entry.first, "true");
    store.getPropertyOrDefault(entry.first, "default");
    store.getIntPropertyOrDefault(entry.first, "1");
    store.getValues(entry.first, values);
    check(!values.empty(), "a listed key has values");
    std::string masked = quorvanta::maskPasswords(entry.first, entry.second);
    // Allows four extra bytes per whole nine bytes of the value, plus four more: a 20-byte value
    // may grow by 4 * (20 / 9 + 1) = 12 bytes, an empty one by 4.
    check(masked.size() <= entry.second.size() + 4 * (entry.second.size() / 9 + 1),
          "masking never adds more than the masks");
  }
  store.dumpToLog();
}

inline int fuzzXmlStore(const uint8_t* data, size_t size) {
  LoggingEverything logging;
  const std::string path = scratch().file("fuzz.xml");
  // Written once, before either store is built, so that both load identical bytes.
  writeFile(path, asText(data, size));

  quorvanta::ConfigurationFileAccess plain(path);
  if (plain.isLoaded()) readEverything(plain);
  quorvanta::ConfigurationFileAccess described(path, true);
  // The layout flag must not decide whether a file loads; entries are read only from a store that
  // did.
  check(described.isLoaded() == plain.isLoaded(), "both layouts load the same file");
  if (described.isLoaded()) readEverything(described);
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_XMLSTOREENTRY_H_
