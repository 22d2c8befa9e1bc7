#ifndef QUORVANTA_AGENT_MANAGER_WINDOWSFILEOPERATIONS_H_
#define QUORVANTA_AGENT_MANAGER_WINDOWSFILEOPERATIONS_H_

#include <string>

#include "agent_manager/FileOperations.h"

namespace quorvanta {

// Empties and recreates the upgrade directory on the file system and runs
// the package's batch file through the command interpreter.
class WindowsFileOperations : public FileOperations {
 public:
  explicit WindowsFileOperations(ConfigurationFileAccess* configuration);
  ~WindowsFileOperations() override;

  std::string createTempDirectory() override;
  std::string executeUpgrade() override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_WINDOWSFILEOPERATIONS_H_
