#include "agent_manager/UpgradeFinalCommandProcessor.h"

#include "agent_manager/UpgradePackageVerifier.h"
#include "lib/LogManager.h"
#include "platform/Paths.h"

namespace quorvanta {

UpgradeFinalCommandProcessor::UpgradeFinalCommandProcessor(PayloadUtilities* payloadUtilities,
                                                           FileOperations* fileOperations,
                                                           FileNameVerifier* fileNameVerifier)
    : UpgradeCommandProcessor(payloadUtilities, fileOperations, fileNameVerifier) {}

UpgradeFinalCommandProcessor::~UpgradeFinalCommandProcessor() {}

// The package is opened once: the bytes whose signature is checked are the
// bytes unpacked, whatever happens to its name in between.
std::string UpgradeFinalCommandProcessor::processPackage(const Request& request,
                                                         const std::string& fileName) {
  // Nothing is unpacked over, or run beside, a script that still runs.
  if (fileOperations().earlierUpgradeScriptRuns()) {
    return "FAILURE! Unable to execute quorvanta upgrade batch file";
  }
  platform::Descriptor package = fileOperations().openPackage(fileName);
  std::string answer = verifyPackage(request, package);
  if (isSuccessAnswer(answer)) answer = unpackAndRun(package, fileName);
  QV_LOG_DEBUG("UpgradeFinal result: " << answer);
  return answer;
}

// Nothing of a package is unpacked or run before its signature is checked.
std::string UpgradeFinalCommandProcessor::verifyPackage(const Request& request,
                                                        const platform::Descriptor& package) {
  PayloadRange payload = payloadUtilities().getPayload(request);
  std::string signature(request.begin() + payload.begin,
                        request.begin() + payload.begin + payload.size());
  UpgradePackageVerifier verifier(platform::programDirectory() +
                                  UpgradePackageVerifier::kPublicKeyFileName);
  switch (verifier.verify(package, signature)) {
    case UpgradePackageVerifier::kVerified:
      return "SUCCESS";
    case UpgradePackageVerifier::kPackageUnreadable:
      return "FAILURE! Unable to open target compressed upgrade file";
    default:
      return "FAILURE! Unable to verify upgrade package signature.";
  }
}

std::string UpgradeFinalCommandProcessor::unpackAndRun(const platform::Descriptor& package,
                                                       const std::string& fileName) {
  std::string answer = fileOperations().unzipPackage(package, fileName);
  if (!isSuccessAnswer(answer)) return answer;
  answer = fileOperations().executeUpgrade();
  return isSuccessAnswer(answer) ? "SUCCESS" : answer;
}

}  // namespace quorvanta
