#include "agent_manager/WindowsFileOperations.h"

#include "agent_manager/UpgradeScriptRecord.h"
#include "lib/LogManager.h"
#include "platform/CommandInterpreter.h"
#include "platform/ProcessControl.h"
#include "platform/TrustedDirectory.h"

namespace quorvanta {

WindowsFileOperations::WindowsFileOperations(ConfigurationFileAccess* configuration)
    : FileOperations(configuration) {}

WindowsFileOperations::~WindowsFileOperations() {}

// Whatever stood at "temp" (a link included) is removed, never followed, and
// a private directory takes its place; not while an earlier upgrade script,
// which may be using it, still runs.
std::string WindowsFileOperations::createTempDirectory() {
  const char* const failure = "FAILURE! Unable to create temp directory";
  std::string directory = getTempDirectory();
  QV_LOG_DEBUG("System delete command: " << directory);
  QV_LOG_DEBUG("System rmdir command: " << directory);
  platform::TrustedDirectory root;
  if (!openInstallationRoot(true, &root) || earlierUpgradeScriptRuns(root)) return failure;
  QV_LOG_DEBUG("System mkdir command: " << directory);
  platform::TrustedDirectory made;
  std::string error;
  if (!root.makeFreshPrivate(kTempDirectoryName, &made, &error)) {
    QV_LOG_ERROR("Unable to make the upgrade directory: " << error);
    return failure;
  }
  return "SUCCESS";
}

std::string WindowsFileOperations::executeUpgrade() {
  const char* const failure = "FAILURE! Unable to execute quorvanta upgrade batch file";
  platform::TrustedDirectory directory;
  if (!openUpgradeDirectory(&directory)) return failure;
  const std::string batchFile = directory.pathOf(kBatchFileName);
  if (!holdsExtractedBatchFile(directory)) {
    QV_LOG_ERROR("Not running " << batchFile
                                << ": it is not the regular file that the extraction wrote");
    return failure;
  }
  std::string command = platform::batchFileCommand(batchFile);
  QV_LOG_DEBUG("System execute upgrade command: " << command);
  return runRecorded(command) == 0 ? "SUCCESS" : failure;
}

// The script runs only once it is recorded, so that a later manager finds it.
int WindowsFileOperations::runRecorded(const std::string& command) {
  platform::TrustedDirectory root;
  if (!openInstallationRoot(false, &root)) return -1;
  int code = platform::runShellInOwnGroup(command, [&root](long pid) {
    if (!UpgradeScriptRecord::write(root, pid)) return false;
    UpgradeScriptRecord::setRunning(pid);
    return true;
  });
  UpgradeScriptRecord::setRunning(0);
  return code;
}

}  // namespace quorvanta
