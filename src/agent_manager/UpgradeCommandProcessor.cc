/*
 * Runs the opening shared by the upgrade requests: process reads the file name from the request,
 * has it verified, and hands both to the derived class's processPackage.
 */
#include "agent_manager/UpgradeCommandProcessor.h"

namespace quorvanta {

UpgradeCommandProcessor::UpgradeCommandProcessor(PayloadUtilities* payloadUtilities,
                                                 FileOperations* fileOperations,
                                                 FileNameVerifier* fileNameVerifier)
    : payloadUtilities_(payloadUtilities),
      fileOperations_(fileOperations),
      fileNameVerifier_(fileNameVerifier) {}

UpgradeCommandProcessor::~UpgradeCommandProcessor() {}

std::string UpgradeCommandProcessor::process(const Request& request) {
  std::string fileName = payloadUtilities_->getFileName(request);
  std::string verdict = fileNameVerifier_->verifyFileName(fileName);
  // A refusal goes back word for word as the answer, and no file operation has happened yet.
  if (!isSuccessAnswer(verdict)) return verdict;
  return processPackage(request, fileName);
}

}  // namespace quorvanta
