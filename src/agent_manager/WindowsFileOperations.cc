#include "agent_manager/WindowsFileOperations.h"

#include "lib/LogManager.h"
#include "platform/CommandInterpreter.h"
#include "platform/FileTree.h"

namespace quorvanta {

WindowsFileOperations::WindowsFileOperations(ConfigurationFileAccess* configuration)
    : FileOperations(configuration) {}

WindowsFileOperations::~WindowsFileOperations() {}

std::string WindowsFileOperations::createTempDirectory() {
  std::string directory = getTempDirectory();
  QV_LOG_DEBUG("System delete command: " << directory);
  QV_LOG_DEBUG("System rmdir command: " << directory);
  bool removed = platform::removeTree(directory);
  QV_LOG_DEBUG("System mkdir command: " << directory);
  bool created = platform::makeDirectories(directory);
  return (removed && created) ? "SUCCESS" : "FAILURE! Unable to create temp directory";
}

std::string WindowsFileOperations::executeUpgrade() {
  std::string command = platform::batchFileCommand(getBatchFile());
  QV_LOG_DEBUG("System execute upgrade command: " << command);
  return platform::runCommand(command) == 0
             ? "SUCCESS"
             : "FAILURE! Unable to execute quorvanta upgrade batch file";
}

}  // namespace quorvanta
