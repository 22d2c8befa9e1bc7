#ifndef QUORVANTA_LIB_STANDARDCONFIGURATIONFILEACCESS_H_
#define QUORVANTA_LIB_STANDARDCONFIGURATIONFILEACCESS_H_

#include <string>
#include <vector>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Configurator.h"

namespace quorvanta {

// The configuration store over a .conf file: its getters read the default
// section of a Configurator (keys case-insensitive, tags expanded). Every
// other operation is the base's and works on the base's own maps.
class StandardConfigurationFileAccess : public ConfigurationFileAccess {
 public:
  // Loads the file; throws Exception when it cannot be read.
  explicit StandardConfigurationFileAccess(const std::string& fileName);
  ~StandardConfigurationFileAccess() override;

  // The stored text, also when empty; the default only for a missing key.
  // "Server" gives all its values joined by ",".
  std::string getStringOrDefault(const std::string& key,
                                 const std::string& defaultValue) const override;
  std::string getString(const std::string& key) const override;
  // "Server" is split at commas into its non-empty parts.
  void setValue(const std::string& key, const std::string& value, bool replace) override;
  int getIntOrDefault(const std::string& key, const std::string& defaultValue) const override;
  int getInt(const std::string& key) const override;
  // False when no entry has ever been stored.
  bool getValues(const std::string& key, std::vector<std::string>& values) const override;
  void load(const std::string& path) override;

 private:
  // The "Server" values joined by ","; false when there are none.
  bool joinedServers(std::string& joined) const;
  // The key's text as the .conf form gives it; false when missing.
  bool findValue(const std::string& key, std::string& value) const;

  Configurator configurator_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_STANDARDCONFIGURATIONFILEACCESS_H_
