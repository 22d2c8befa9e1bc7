/*
 * Turns the name at the start of a request into a processor complete with its helpers.
 * createProcessor() tries the names in turn; the upgrade requests share createUpgradeProcessor(),
 * while get and save are put together in place. Two things last from one request to the next:
 * dataRetriever_, made once, and answerCache_, lent to the get processors by plain pointer. The
 * factory must therefore outlive the get processors it makes.
 */
#include "agent_manager/CommandProcessorFactory.h"

#include <memory>

#include "agent_manager/ConfigurationAnswerCache.h"
#include "agent_manager/CopyConfigurationFileCommandProcessorDecorator.h"
#include "agent_manager/FileNameVerifier.h"
#include "agent_manager/GetConfigurationCommandProcessor.h"
#include "agent_manager/PayloadUtilities.h"
#include "agent_manager/SaveConfigurationCommandProcessor.h"
#include "agent_manager/UpgradeAppendCommandProcessor.h"
#include "agent_manager/UpgradeFinalCommandProcessor.h"
#include "agent_manager/UpgradeInitialCommandProcessor.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "agent_manager/WindowsFileOperations.h"
#include "agent_manager/win/WindowsAgentServiceRestarter.h"
#include "lib/DataRetriever.h"
#include "lib/LogManager.h"

namespace quorvanta {

namespace {

const char kUpgradeAppend[] = "upgrade_append";
const char kUpgradeFinal[] = "upgrade_final";
const char kUpgradeInitial[] = "upgrade_initial";
const char kGetConfiguration[] = "get_configuration";
const char kSaveConfiguration[] = "save_configuration";

}  // namespace

// The retriever starts as null and is made by the first upgrade request, so a process that gets
// none never builds it.
CommandProcessorFactory::CommandProcessorFactory(ConfigurationFileAccess* configuration)
    : configuration_(configuration),
      dataRetriever_(nullptr),
      answerCache_(new ConfigurationAnswerCache()) {}

// Deleting a null retriever does nothing. answerCache_ frees itself, and configuration_ is left to
// its owner.
CommandProcessorFactory::~CommandProcessorFactory() { delete dataRetriever_; }

std::string CommandProcessorFactory::requestPrefix(const std::string& name,
                                                   const Request& request) {
  // The smaller size keeps the range inside the request: for "upgrade_final", 13 characters, a
  // request of 5 bytes gives a prefix of 5.
  size_t length = name.size() < request.size() ? name.size() : request.size();
  return std::string(request.begin(), request.begin() + length);
}

bool CommandProcessorFactory::matches(const std::string& name, const Request& request) {
  // What follows the name is not looked at here; it is left to the processor.
  return request.size() >= name.size() && requestPrefix(name, request) == name;
}

CommandProcessor* CommandProcessorFactory::createProcessor(const Request& request) {
  // None of the names is the beginning of another, so the order of these tests does not affect the
  // result. A new name that extends an existing one would have to be tested before it.
  if (matches(kUpgradeAppend, request)) {
    return createUpgradeProcessor<UpgradeAppendCommandProcessor>(
        "UpgradeAppendCommandProcessor created for inbound request.");
  }
  if (matches(kUpgradeFinal, request)) {
    return createUpgradeProcessor<UpgradeFinalCommandProcessor>(
        "UpgradeFinalCommandProcessor created for inbound request.");
  }
  if (matches(kUpgradeInitial, request)) {
    return createUpgradeProcessor<UpgradeInitialCommandProcessor>(
        "UpgradeInitialCommandProcessor created for inbound request.");
  }
  if (matches(kGetConfiguration, request)) {
    CommandProcessor* processor =
        new GetConfigurationCommandProcessor(new ValueElementEncoderDecoder(), configuration_,
                                             answerCache_.get());
    QV_LOG_DEBUG("GetConfigurationCommandProcessor created for inbound request.");
    return processor;
  }
  if (matches(kSaveConfiguration, request)) {
    std::unique_ptr<FileOperations> fileOperations(createFileOperations());
    // The save processor goes inside the decorator, so the backup is made before the save and can
    // be put back after a failure.
    CommandProcessor* processor = new CopyConfigurationFileCommandProcessorDecorator(
        new SaveConfigurationCommandProcessor(new ValueElementEncoderDecoder(), configuration_),
        configuration_, fileOperations.release());
    QV_LOG_DEBUG("SaveConfigurationCommandProcessor created for inbound request.");
    return processor;
  }
  QV_LOG_DEBUG("Error! Unable to create CommandProcessor for inbound request.");
  return nullptr;
}

// Builds the helpers first and keeps each in a unique_ptr, so that an exception from a later
// helper or from the constructor frees those already made. The definition stands in this source
// file, which is enough because the template is private and used just by the calls above.
template <class Processor>
CommandProcessor* CommandProcessorFactory::createUpgradeProcessor(const char* createdText) {
  std::unique_ptr<PayloadUtilities> payloadUtilities(new PayloadUtilities());
  std::unique_ptr<FileOperations> fileOperations(createFileOperations());
  std::unique_ptr<FileNameVerifier> fileNameVerifier(createFileNameVerifier());
  CommandProcessor* processor =
      new Processor(payloadUtilities.get(), fileOperations.get(), fileNameVerifier.get());
  // From here the processor holds the helpers. Without these releases they would be deleted on
  // return and leave it with dangling pointers.
  payloadUtilities.release();
  fileOperations.release();
  fileNameVerifier.release();
  QV_LOG_DEBUG(createdText);
  return processor;
}

// AgentConfigRefresh takes one when it is constructed and deletes it in its destructor.
AgentServiceRestarter* CommandProcessorFactory::createAgentServiceRestarter() {
  return new WindowsAgentServiceRestarter(configuration_);
}

FileOperations* CommandProcessorFactory::createFileOperations() {
  return new WindowsFileOperations(configuration_);
}

FileNameVerifier* CommandProcessorFactory::createFileNameVerifier() {
  // The test and the assignment take no lock, so they rely on upgrade processors being made on one
  // thread.
  if (dataRetriever_ == nullptr) dataRetriever_ = createDataRetriever(configuration_);
  const std::string platform = dataRetriever_->getOsType();
  const std::string architecture = dataRetriever_->getArchitecture();
  QV_LOG_DEBUG("Filename verification using " << platform << ", and " << architecture
                                              << " for verification.");
  // The verifier looks for these words with a case-sensitive search, so they must be spelled as in
  // the package names.
  return new FileNameVerifier(platform, architecture);
}

}  // namespace quorvanta
