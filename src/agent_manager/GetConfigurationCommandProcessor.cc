#include "agent_manager/GetConfigurationCommandProcessor.h"

#include <tinyxml.h>

#include "agent_manager/ConfigurationAnswerCache.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "platform/FileSystem.h"

namespace quorvanta {

GetConfigurationCommandProcessor::GetConfigurationCommandProcessor(
    ValueElementEncoderDecoder* codec, ConfigurationFileAccess* configuration,
    ConfigurationAnswerCache* cache)
    : codec_(codec), configuration_(configuration), cache_(cache) {}

GetConfigurationCommandProcessor::~GetConfigurationCommandProcessor() { delete codec_; }

// The file is read at every request; only the parsing of bytes seen last
// time is saved.
std::string GetConfigurationCommandProcessor::process(const Request&) {
  const std::string fileName = configuration_->getFileName();
  std::string fileBytes;
  std::string answer;
  if (!platform::readFile(fileName, fileBytes) || !answerFor(fileBytes, answer))
    answer = "FAILURE! Unable to load the following xml configuration file: " + fileName;
  QV_LOG_DEBUG("GetConfiguration result: " << ValueElementEncoderDecoder::logForm(answer));
  return answer;
}

bool GetConfigurationCommandProcessor::answerFor(const std::string& fileBytes,
                                                 std::string& answer) {
  if (cache_ != nullptr && cache_->find(fileBytes, answer)) return true;
  TiXmlDocument document;
  if (!parseXmlText(fileBytes, document)) return false;
  codec_->encode(document);
  answer = ValueElementEncoderDecoder::compactText(document);
  if (cache_ != nullptr) cache_->store(fileBytes, answer);
  return true;
}

}  // namespace quorvanta
