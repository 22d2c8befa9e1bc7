/*
 * Puts a backup and a rollback around a save, letting the answer of each step, judged by its
 * "SUCCESS" beginning, decide what runs next.
 */
#include "agent_manager/CopyConfigurationFileCommandProcessorDecorator.h"

#include "agent_manager/FileOperations.h"
#include "agent_manager/SaveConfigurationCommandProcessor.h"
#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {

CopyConfigurationFileCommandProcessorDecorator::CopyConfigurationFileCommandProcessorDecorator(
    SaveConfigurationCommandProcessor* inner, ConfigurationFileAccess* configuration,
    FileOperations* fileOperations)
    : inner_(inner), configuration_(configuration), fileOperations_(fileOperations) {}

CopyConfigurationFileCommandProcessorDecorator::~CopyConfigurationFileCommandProcessorDecorator() {
  delete inner_;
  delete fileOperations_;
}

std::string CopyConfigurationFileCommandProcessorDecorator::process(const Request& request) {
  const std::string fileName = configuration_->getFileName();
  const std::string backup = fileName + ".bak";
  std::string copied = fileOperations_->copyFile(fileName, backup);
  // The copy's failure text becomes the answer, and inner_ never gets the request.
  if (!isSuccessAnswer(copied)) return copied;
  std::string answer = inner_->process(request);
  // The caller still receives the save's own failure text, which tells why the configuration was
  // refused.
  if (!isSuccessAnswer(answer)) fileOperations_->restoreFile(backup, fileName);
  return answer;
}

}  // namespace quorvanta
