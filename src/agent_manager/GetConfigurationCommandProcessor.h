#ifndef QUORVANTA_AGENT_MANAGER_GETCONFIGURATIONCOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_GETCONFIGURATIONCOMMANDPROCESSOR_H_

#include <string>

#include "agent_manager/CommandProcessor.h"

namespace quorvanta {

class ConfigurationAnswerCache;
class ConfigurationFileAccess;
class ValueElementEncoderDecoder;

// "get_configuration": the configuration file as it is on disk now, values in
// Base64, printed on one line.
class GetConfigurationCommandProcessor : public CommandProcessor {
 public:
  // Takes the codec; the configuration and the cache (optional: without it
  // every request parses the file) stay their owners'.
  GetConfigurationCommandProcessor(ValueElementEncoderDecoder* codec,
                                   ConfigurationFileAccess* configuration,
                                   ConfigurationAnswerCache* cache = nullptr);
  ~GetConfigurationCommandProcessor() override;

  std::string process(const Request& request) override;

 private:
  bool answerFor(const std::string& fileBytes, std::string& answer);

  ValueElementEncoderDecoder* codec_;
  ConfigurationFileAccess* configuration_;
  ConfigurationAnswerCache* cache_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_GETCONFIGURATIONCOMMANDPROCESSOR_H_
