// The .conf store: parse a file's text, read every entry back with its tags
// expanded, write the store out and read the written form again; then the
// same file through the .conf view of the configuration store.
// A program that uses this entry includes NoCommands.h: "sys" tags run no
// command.
#ifndef QUORVANTA_FUZZ_CONFSTOREENTRY_H_
#define QUORVANTA_FUZZ_CONFSTOREENTRY_H_

#include <sstream>

#include "FuzzSupport.h"
#include "lib/Configurator.h"
#include "lib/Exception.h"
#include "lib/StandardConfigurationFileAccess.h"

namespace qvfuzz {

inline int fuzzConfStore(const uint8_t* data, size_t size) {
  using quorvanta::ConfigEntry;
  using quorvanta::Configurator;
  const std::string text = asText(data, size);

  Configurator store(quorvanta::DEFAULT_SECTION);
  std::istringstream in(text);
  store.parse(in);
  std::vector<ConfigEntry> entries;
  store.getAllEntries(entries);
  for (const ConfigEntry& entry : entries) {
    std::string value;
    check(store.getValue(entry.key, value, entry.section), "a listed key is found");
    std::vector<std::string> values;
    store.getValues(entry.key, values, entry.section);
    check(!values.empty(), "a listed key has values");
  }

  std::ostringstream written;
  store.write(written);
  Configurator reread(quorvanta::DEFAULT_SECTION);
  std::istringstream back(written.str());
  reread.parse(back);
  std::vector<ConfigEntry> rereadEntries;
  reread.getAllEntries(rereadEntries);

  const std::string path = scratch().file("fuzz.conf");
  writeFile(path, text);
  try {
    quorvanta::StandardConfigurationFileAccess view(path);
    std::vector<std::string> values;
    std::string previous;
    for (const ConfigEntry& entry : entries) {
      if (entry.key == previous) continue;  // one read per key
      previous = entry.key;
      view.getString(entry.key);
      view.getValues(entry.key, values);
    }
    view.getStringOrDefault("Server", "none");
  } catch (const quorvanta::Exception&) {
  }
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_CONFSTOREENTRY_H_
