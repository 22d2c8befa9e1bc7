#include "agent_manager/GetConfigurationCommandProcessor.h"

#include <tinyxml.h>

#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"

namespace quorvanta {

GetConfigurationCommandProcessor::GetConfigurationCommandProcessor(
    ValueElementEncoderDecoder* codec, ConfigurationFileAccess* configuration)
    : codec_(codec), configuration_(configuration) {}

GetConfigurationCommandProcessor::~GetConfigurationCommandProcessor() { delete codec_; }

std::string GetConfigurationCommandProcessor::process(const Request&) {
  const std::string fileName = configuration_->getFileName();
  std::string answer;
  TiXmlDocument document;
  if (loadXmlDocument(fileName, document)) {
    codec_->encode(document);
    answer = ValueElementEncoderDecoder::compactText(document);
  } else {
    answer = "FAILURE! Unable to load the following xml configuration file: " + fileName;
  }
  QV_LOG_DEBUG("GetConfiguration result: " << ValueElementEncoderDecoder::logForm(answer));
  return answer;
}

}  // namespace quorvanta
