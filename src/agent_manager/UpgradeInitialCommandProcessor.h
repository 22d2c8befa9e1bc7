/*
 * Declares the upgrade step that opens a new package; like its sibling for later pieces, it leaves
 * the name check to the inherited process.
 */
#ifndef QUORVANTA_AGENT_MANAGER_UPGRADEINITIALCOMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADEINITIALCOMMANDPROCESSOR_H_

#include <string>

#include "agent_manager/UpgradeCommandProcessor.h"

namespace quorvanta {

class UpgradeInitialCommandProcessor : public UpgradeCommandProcessor {
 public:
  UpgradeInitialCommandProcessor(PayloadUtilities* payloadUtilities,
                                FileOperations* fileOperations,
                                FileNameVerifier* fileNameVerifier);
  ~UpgradeInitialCommandProcessor() override;

 protected:
  // Discards what an earlier upgrade left in the directory, so it has to precede the appended
  // pieces.
  std::string processPackage(const Request& request, const std::string& fileName) override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADEINITIALCOMMANDPROCESSOR_H_
