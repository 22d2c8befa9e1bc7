#ifndef QUORVANTA_LIB_CONFIGURATIONCONVERTER_H_
#define QUORVANTA_LIB_CONFIGURATIONCONVERTER_H_

#include <string>

namespace quorvanta {

class ConfigurationFileAccess;

// The XML configuration in its described layout: every row of the default
// property table with the store's current value, then the "Aliases",
// "UserParameters" and "PerfCounters" sections that have values.
std::string buildDescribedConfiguration(const ConfigurationFileAccess& store);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CONFIGURATIONCONVERTER_H_
