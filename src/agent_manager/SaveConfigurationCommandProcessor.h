#ifndef QUORVANTA_AGENT_MANAGER_SAVECONFIGURATIONCOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_SAVECONFIGURATIONCOMMANDPROCESSOR_H_

#include <string>

#include "agent_manager/CommandProcessor.h"

namespace quorvanta {

class ConfigurationFileAccess;
class ValueElementEncoderDecoder;

// "save_configuration": replaces the configuration file with the received
// document (values decoded from Base64), then the store's entries. A document
// that does not parse, is not an agent configuration, holds no entry, nests
// deeper than a configuration file or is larger than 16 MiB changes nothing;
// the file is replaced atomically, and the store only once the file is written.
class SaveConfigurationCommandProcessor : public CommandProcessor {
 public:
  // Takes the codec; the configuration stays its owner's.
  SaveConfigurationCommandProcessor(ValueElementEncoderDecoder* codec,
                                    ConfigurationFileAccess* configuration);
  ~SaveConfigurationCommandProcessor() override;

  std::string process(const Request& request) override;

  // The text after the request name and one separator byte, up to the first
  // zero byte.
  static std::string extractXml(const Request& request);

 private:
  std::string save(const std::string& xml);

  ValueElementEncoderDecoder* codec_;
  ConfigurationFileAccess* configuration_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_SAVECONFIGURATIONCOMMANDPROCESSOR_H_
