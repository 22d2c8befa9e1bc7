/*
 * Declares the upgrade step that extends a package file; it supplies processPackage alone, while
 * the inherited process obtains and checks the name first.
 */
#ifndef QUORVANTA_AGENT_MANAGER_UPGRADEAPPENDCOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADEAPPENDCOMMANDPROCESSOR_H_

#include <string>

#include "agent_manager/UpgradeCommandProcessor.h"

namespace quorvanta {

class UpgradeAppendCommandProcessor : public UpgradeCommandProcessor {
 public:
  UpgradeAppendCommandProcessor(PayloadUtilities* payloadUtilities,
                                FileOperations* fileOperations,
                                FileNameVerifier* fileNameVerifier);
  ~UpgradeAppendCommandProcessor() override;

 protected:
  // The text returned here becomes the answer to the whole request, as process passes it on
  // untouched.
  std::string processPackage(const Request& request, const std::string& fileName) override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADEAPPENDCOMMANDPROCESSOR_H_
