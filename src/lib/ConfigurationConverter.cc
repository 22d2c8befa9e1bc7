/*
 * Turns a configuration store into indented XML text, built in memory and returned as one string.
 * buildDescribedConfiguration walks the default property table for the general section and then
 * the list sections; both paths end in writeProp, which gives every entry the same four-element
 * shape. The store is only read, through its getters, so each value is fetched by a separate call.
 */
#include "lib/ConfigurationConverter.h"

#include <sstream>
#include <vector>

#include "lib/ConfigurationFileAccess.h"
#include "lib/DefaultPropertyTable.h"
#include "lib/LogManager.h"
#include "lib/StandardConfigurationFileAccess.h"
#include "lib/XmlText.h"

namespace quorvanta {

namespace {

const char* const kRootElement = "quorvanta_agentd_config";
const char* const kGeneralSection = "GeneralProperties";
const int kListFlags = 9;

// A list section and how a .conf store splits each of its entries.
struct ListSection {
  const char* section;
  const char* key;
  const char* description;
  size_t confValuesPerEntry;
  const char* invalidWarning;
};

const ListSection kListSections[] = {
    {"Aliases", "Alias",
     "Used for substituting long and complex attribute and parameters with a smaller and "
     "simplied one.",
     1, nullptr},
    {"UserParameters", "UserParameter", "User Parameter setting.", 2,
     "One of the User Parameter settings is invalid."},
    {"PerfCounters", "PerfCounter", "Performance Counter for Windows", 3,
     "One of the Performance Counter settings is invalid."},
};

// Key and value are escaped here, but the description goes out as it stands, so it must already be
// valid XML text.
void writeProp(std::ostream& out, const std::string& key, const std::string& value,
               const std::string& description, int flags) {
  out << "\t\t<prop>\n\t\t\t<key>" << escapeXmlText(key) << "</key>\n\t\t\t<value>"
      << escapeXmlText(value) << "</value>\n\t\t\t<description>" << description
      << "</description>\n\t\t\t<flags>" << flags << "</flags>\n\t\t</prop>\n";
}

// A number row is parsed and printed again, which normalises it: a stored "08x" comes out as "8".
std::string currentValue(const ConfigurationFileAccess& store, const DefaultProperty& row) {
  if (row.readAs == DefaultProperty::kNumber) {
    return std::to_string(store.getIntOrDefault(row.key, row.defaultValue));
  }
  return store.getStringOrDefault(row.key, row.defaultValue);
}

// The entries of a list section: one per stored value, or for a .conf store
// the values joined by "," in groups; none when they do not form whole groups.
std::vector<std::string> listEntries(const std::vector<std::string>& values, size_t groupSize,
                                     const char* invalidWarning) {
  std::vector<std::string> entries;
  // groupSize must not be zero. With groups of 3, six values give two entries; five give none,
  // because nothing tells which value is the one lacking.
  if (values.size() % groupSize != 0) {
    if (invalidWarning != nullptr) QV_LOG_WARN(invalidWarning);
    return entries;
  }
  for (size_t i = 0; i < values.size(); i += groupSize) {
    std::string entry = values[i];
    for (size_t j = 1; j < groupSize; ++j) entry += "," + values[i + j];
    entries.push_back(entry);
  }
  return entries;
}

void writeListSection(std::ostream& out, const ConfigurationFileAccess& store, bool confStore,
                      const ListSection& list) {
  std::vector<std::string> values;
  store.getValues(list.key, values);
  // A list without values leaves out its section, while values that form no whole groups still
  // produce the section's opening and closing tags with nothing between them.
  if (values.empty()) return;
  out << "\t<" << list.section << ">\n";
  for (const std::string& entry :
       listEntries(values, confStore ? list.confValuesPerEntry : 1, list.invalidWarning)) {
    writeProp(out, list.key, entry, list.description, kListFlags);
  }
  out << "\t</" << list.section << ">\n";
}

}  // namespace

std::string buildDescribedConfiguration(const ConfigurationFileAccess& store) {
  // The pointer form of the cast gives null for other store types, where each stored value already
  // is a whole entry.
  const bool confStore = dynamic_cast<const StandardConfigurationFileAccess*>(&store) != nullptr;
  std::ostringstream out;
  out << "<" << kRootElement << ">\n";
  out << "\t<" << kGeneralSection << ">\n";
  for (size_t i = 0; i < kDefaultPropertyCount; ++i) {
    const DefaultProperty& row = kDefaultProperties[i];
    if (row.commentBefore != nullptr) out << row.commentBefore << "\n";
    writeProp(out, row.key, currentValue(store, row), row.description, row.flags);
  }
  out << "\t</" << kGeneralSection << ">\n";
  for (const ListSection& list : kListSections) writeListSection(out, store, confStore, list);
  out << "</" << kRootElement << ">\n";
  return out.str();
}

}  // namespace quorvanta
