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
const char kNotSaved[] = "FAILURE! Unable to save configuration xml file";

// A saved document keeps the shape of a configuration file: root, section,
// entry, and the entry's key and value. Its printed form then stays within a
// small multiple of its size.
const size_t kMaxDocumentDepth = 4;
const size_t kMaxDocumentBytes = 16 * 1024 * 1024;

bool hasConfigurationShape(const std::string& xml) {
  return xml.size() <= kMaxDocumentBytes && xmlNestingDepth(xml) <= kMaxDocumentDepth;
}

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

// Checked before anything is written: the document's shape and size (before
// it is parsed), its document element, and that it holds an entry at all (a
// document without one would empty the file while the store kept its entries).
std::string SaveConfigurationCommandProcessor::save(const std::string& xml) {
  if (!hasConfigurationShape(xml)) return kNotSaved;
  TiXmlDocument document(configuration_->getFileName());
  if (!parseXmlWithinLimits(xml, document)) return "FAILURE! Unable to parse the received xml payload.";
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr || root->ValueStr() != kRootName)
    return "FAILURE! The received xml payload is not a quorvanta_agentd_config document.";
  if (countPropertyEntries(document) == 0) return kNotSaved;

  codec_->decode(document);
  std::string writeError;
  std::string notice;
  bool saved = saveXmlDocument(document, configuration_->getFileName(), &writeError, &notice);
  if (!notice.empty()) QV_LOG_WARN(notice);
  if (!saved) {
    if (!writeError.empty()) {
      QV_LOG_ERROR("Unable to write the configuration file " << configuration_->getFileName()
                                                             << ": " << writeError);
    }
    return kNotSaved;
  }
  configuration_->parseXml(document);
  return "SUCCESS";
}

}  // namespace quorvanta
