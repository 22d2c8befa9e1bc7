/*
 * Begins an upgrade by making the upgrade directory afresh and then writing the request's payload
 * there as the package's first piece.
 */
#include "agent_manager/UpgradeInitialCommandProcessor.h"

#include "lib/LogManager.h"

namespace quorvanta {

UpgradeInitialCommandProcessor::UpgradeInitialCommandProcessor(
    PayloadUtilities* payloadUtilities, FileOperations* fileOperations,
    FileNameVerifier* fileNameVerifier)
    : UpgradeCommandProcessor(payloadUtilities, fileOperations, fileNameVerifier) {}

UpgradeInitialCommandProcessor::~UpgradeInitialCommandProcessor() {}

// Starts a fresh upgrade directory holding the first piece of the package.
std::string UpgradeInitialCommandProcessor::processPackage(const Request& request,
                                                           const std::string& fileName) {
  // The directory must come first: making it removes whatever stood there, which would include a
  // piece already written. If it fails, its answer is returned and nothing is written.
  std::string answer = fileOperations().createTempDirectory();
  if (isSuccessAnswer(answer)) {
    answer = fileOperations().writeFile(fileName, request, payloadUtilities().getPayload(request));
  }
  QV_LOG_DEBUG("UpgradeInitial result: " << answer);
  return answer;
}

}  // namespace quorvanta
