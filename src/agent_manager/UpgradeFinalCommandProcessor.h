#ifndef QUORVANTA_AGENT_MANAGER_UPGRADEFINALCOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADEFINALCOMMANDPROCESSOR_H_

#include <string>

#include "agent_manager/UpgradeCommandProcessor.h"

namespace quorvanta {

// Verifies the assembled package's signature (the request's payload), then
// unpacks it, from the same open file, and runs its batch file.
class UpgradeFinalCommandProcessor : public UpgradeCommandProcessor {
 public:
  // The public key file is looked up in the directory of the manager's
  // program file.
  UpgradeFinalCommandProcessor(PayloadUtilities* payloadUtilities,
                               FileOperations* fileOperations,
                               FileNameVerifier* fileNameVerifier);
  ~UpgradeFinalCommandProcessor() override;

 protected:
  std::string processPackage(const Request& request, const std::string& fileName) override;

 private:
  std::string verifyPackage(const Request& request, const platform::Descriptor& package);
  std::string unpackAndRun(const platform::Descriptor& package, const std::string& fileName);
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADEFINALCOMMANDPROCESSOR_H_
