#include "agent_manager/GetConfigurationCommandProcessor.h"

#include <tinyxml.h>

#include "agent_manager/ConfigurationAnswerCache.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {
// As large as a configuration file the watcher takes a checksum of.
const size_t kMaxConfigurationBytes = 64u << 20;
}  // namespace

GetConfigurationCommandProcessor::GetConfigurationCommandProcessor(
    ValueElementEncoderDecoder* codec, ConfigurationFileAccess* configuration,
    ConfigurationAnswerCache* cache)
    : codec_(codec), configuration_(configuration), cache_(cache) {}

GetConfigurationCommandProcessor::~GetConfigurationCommandProcessor() { delete codec_; }

// The file is read at every request; only the parsing of bytes seen last
// time is saved. It is read as the watcher reads it: a regular file only,
// opened without waiting on a FIFO.
std::string GetConfigurationCommandProcessor::process(const Request&) {
  const std::string fileName = configuration_->getFileName();
  std::string fileBytes;
  std::string answer;
  if (platform::readRegularFile(fileName, kMaxConfigurationBytes, &fileBytes) != 0 ||
      !answerFor(fileBytes, answer))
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
