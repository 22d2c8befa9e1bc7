#include "agent_manager/SaveConfigurationCommandProcessor.h"

#include <cstring>

#include <tinyxml.h>

#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "lib/XmlText.h"

namespace quorvanta {

namespace {

const char kRequestName[] = "save_configuration";
const char kRootName[] = "quorvanta_agentd_config";

}  // namespace

SaveConfigurationCommandProcessor::SaveConfigurationCommandProcessor(
    ValueElementEncoderDecoder* codec, ConfigurationFileAccess* configuration)
    : codec_(codec), configuration_(configuration) {}

SaveConfigurationCommandProcessor::~SaveConfigurationCommandProcessor() { delete codec_; }

std::string SaveConfigurationCommandProcessor::extractXml(const Request& request) {
  const size_t start = strlen(kRequestName) + 1;  // the name and one separator byte
  if (request.size() <= start) return std::string();
  const char* text = &request[start];
  const void* zero = memchr(text, '\0', request.size() - start);
  size_t length = zero ? static_cast<const char*>(zero) - text : request.size() - start;
  return std::string(text, length);
}

std::string SaveConfigurationCommandProcessor::process(const Request& request) {
  std::string answer = save(extractXml(request));
  QV_LOG_DEBUG("SaveConfiguration result: " << answer);
  return answer;
}

std::string SaveConfigurationCommandProcessor::save(const std::string& xml) {
  TiXmlDocument document(configuration_->getFileName());
  if (!parseXmlWithinLimits(xml, document)) return "FAILURE! Unable to parse the received xml payload.";
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr || root->ValueStr() != kRootName)
    return "FAILURE! The received xml payload is not a quorvanta_agentd_config document.";

  codec_->decode(document);
  if (!saveXmlDocument(document, configuration_->getFileName()))
    return "FAILURE! Unable to save configuration xml file";
  configuration_->parseXml(document);
  return "SUCCESS";
}

}  // namespace quorvanta
