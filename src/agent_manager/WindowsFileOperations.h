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

 private:
  // Runs the command as the recorded upgrade script: its exit code, or -1.
  int runRecorded(const std::string& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_WINDOWSFILEOPERATIONS_H_
