#ifndef QUORVANTA_AGENT_MANAGER_GETCONFIGURATIONCOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_GETCONFIGURATIONCOMMANDPROCESSOR_H_

#include <string>

#include "agent_manager/CommandProcessor.h"

namespace quorvanta {

class ConfigurationFileAccess;
class ValueElementEncoderDecoder;

// "get_configuration": the configuration file as read now, values in Base64,
// printed on one line.
class GetConfigurationCommandProcessor : public CommandProcessor {
 public:
  // Takes the codec; the configuration stays its owner's.
  GetConfigurationCommandProcessor(ValueElementEncoderDecoder* codec,
                                   ConfigurationFileAccess* configuration);
  ~GetConfigurationCommandProcessor() override;

  std::string process(const Request& request) override;

 private:
  ValueElementEncoderDecoder* codec_;
  ConfigurationFileAccess* configuration_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_GETCONFIGURATIONCOMMANDPROCESSOR_H_
