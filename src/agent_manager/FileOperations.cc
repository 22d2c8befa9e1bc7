#include "agent_manager/FileOperations.h"

#include <cstdio>

#include "agent_manager/Unzip.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/WorkingDirectory.h"

namespace quorvanta {

namespace {

const char* const kInstallationRootKey = "ManagerInstallationRoot";
const char* const kDefaultInstallationRoot = "C:\\Program Files\\quorvanta\\agent_manager";
const char* const kBatchFileName = "quorvanta_upgrade.bat";
const char* const kSuccess = "SUCCESS";

std::string copyOpenFailure(const std::string& path) {
  return "FAILURE! Unable to open " + path + " for copy operation.";
}

std::string unzipAnswer(int result) {
  switch (result) {
    case kUnzipDone:
      return kSuccess;
    case kUnzipCannotOpenArchive:
      return "FAILURE! Unable to open target compressed upgrade file";
    case kUnzipCannotEnterDirectory:
      return "FAILURE! Unable to change directory to target directory. "
             "Verify that temp directory exists.";
    default:
      return "FAILURE! Unable to extract upgrade file";
  }
}

}  // namespace

FileOperations::FileOperations(ConfigurationFileAccess* configuration)
    : configuration_(configuration) {}

FileOperations::~FileOperations() {}

std::string FileOperations::readInstallationRoot() {
  // A relative root stays where it was at start-up: extraction changes the
  // current directory.
  return platform::fromStartupDirectory(
      configuration_->getStringOrDefault(kInstallationRootKey, kDefaultInstallationRoot));
}

std::string FileOperations::getInstallationRoot() { return readInstallationRoot(); }

std::string FileOperations::getInstallationDirectory() {
  return withSeparator(getInstallationRoot());
}

std::string FileOperations::getTempDirectoryName() {
  return getInstallationDirectory() + "temp";
}

std::string FileOperations::getTempDirectory() { return withSeparator(getTempDirectoryName()); }

std::string FileOperations::getPackageFile(const std::string& fileName) {
  return getTempDirectory() + fileName;
}

std::string FileOperations::getBatchFile() { return getTempDirectory() + kBatchFileName; }

bool FileOperations::endsWithSeparator(const std::string& path) {
  return !path.empty() && platform::isPathSeparator(path[path.size() - 1]);
}

std::string FileOperations::withSeparator(const std::string& path) {
  if (endsWithSeparator(path)) return path;
  bool backslashOnly =
      path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
  return path + (backslashOnly ? '\\' : '/');
}

std::string FileOperations::unzipFile(const std::string& fileName) {
  std::string answer = unzipAnswer(unzipToDirectory(getPackageFile(fileName),
                                                    getTempDirectoryName()));
  QV_LOG_DEBUG("UnzipFile result: " << answer);
  return answer;
}

std::string FileOperations::copyFile(const std::string& source, const std::string& destination) {
  std::string bytes;
  if (!platform::readFile(source, bytes)) return copyOpenFailure(source);
  if (!platform::writeFileAtomically(destination, bytes)) return copyOpenFailure(destination);
  return kSuccess;
}

std::string FileOperations::writeFile(const std::string& fileName, const Request& request,
                                      const PayloadRange& payload) {
  return writePayload(fileName, request, payload, "wbe");
}

std::string FileOperations::appendFile(const std::string& fileName, const Request& request,
                                       const PayloadRange& payload) {
  return writePayload(fileName, request, payload, "abe");
}

std::string FileOperations::writePayload(const std::string& fileName, const Request& request,
                                         const PayloadRange& payload, const char* mode) {
  const char* const failure = "FAILURE! Unable to write upgrade file";
  if (payload.end > request.size()) return failure;
  FILE* file = std::fopen(platform::nativePath(getPackageFile(fileName)).c_str(), mode);
  if (file == nullptr) return failure;
  size_t size = payload.size();
  bool written = size == 0 || std::fwrite(&request[payload.begin], 1, size, file) == size;
  bool closed = std::fclose(file) == 0;
  return (written && closed) ? kSuccess : failure;
}

}  // namespace quorvanta
