/*
 * Handles a later piece of an upgrade package: process has already checked the file name, so this
 * step appends the request's payload to that file and returns the answer unchanged.
 */
#include "agent_manager/UpgradeAppendCommandProcessor.h"

#include "lib/LogManager.h"

namespace quorvanta {

UpgradeAppendCommandProcessor::UpgradeAppendCommandProcessor(
    PayloadUtilities* payloadUtilities, FileOperations* fileOperations,
    FileNameVerifier* fileNameVerifier)
    : UpgradeCommandProcessor(payloadUtilities, fileOperations, fileNameVerifier) {}

UpgradeAppendCommandProcessor::~UpgradeAppendCommandProcessor() {}

// Adds a piece at the end of the package file.
std::string UpgradeAppendCommandProcessor::processPackage(const Request& request,
                                                          const std::string& fileName) {
  // The payload is a range of positions within the request, not a copy, so the request must be
  // passed along.
  std::string answer =
      fileOperations().appendFile(fileName, request, payloadUtilities().getPayload(request));
  QV_LOG_DEBUG("UpgradeAppend result: " << answer);
  return answer;
}

}  // namespace quorvanta
