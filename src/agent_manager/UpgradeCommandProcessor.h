#ifndef QUORVANTA_AGENT_MANAGER_UPGRADECOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADECOMMANDPROCESSOR_H_

#include <memory>
#include <string>

#include "agent_manager/CommandProcessor.h"
#include "agent_manager/FileNameVerifier.h"
#include "agent_manager/FileOperations.h"
#include "agent_manager/PayloadUtilities.h"

namespace quorvanta {

// The common part of the upgrade requests: the package file name is taken
// from the request and checked; only a name that passes reaches the step of
// the concrete request.
class UpgradeCommandProcessor : public CommandProcessor {
 public:
  // Takes ownership of the three helpers.
  UpgradeCommandProcessor(PayloadUtilities* payloadUtilities, FileOperations* fileOperations,
                          FileNameVerifier* fileNameVerifier);
  ~UpgradeCommandProcessor() override;

  std::string process(const Request& request) override;

 protected:
  virtual std::string processPackage(const Request& request, const std::string& fileName) = 0;

  PayloadUtilities& payloadUtilities() { return *payloadUtilities_; }
  FileOperations& fileOperations() { return *fileOperations_; }

 private:
  std::unique_ptr<PayloadUtilities> payloadUtilities_;
  std::unique_ptr<FileOperations> fileOperations_;
  std::unique_ptr<FileNameVerifier> fileNameVerifier_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADECOMMANDPROCESSOR_H_
