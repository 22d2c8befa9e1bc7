/*
 * Brings upgrade packages into a private directory below the configured root, unpacks them there,
 * and copies or restores configuration files. Pieces arrive through writeFile and then appendFile;
 * unzipPackage then extracts them and notes the identity of the batch file it wrote, which
 * holdsExtractedBatchFile compares later. Path strings are built in a chain from the configured
 * root, but files in the upgrade directory are opened by name through a directory object obtained
 * afresh for each operation. Operations that answer in text give a short result, while the
 * detailed reason for most failures goes to the log.
 */
#include "agent_manager/FileOperations.h"

#include <cerrno>
#include <cstring>

#include "agent_manager/Unzip.h"
#include "agent_manager/UpgradeScriptRecord.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ReadableFile.h"
#include "platform/WorkingDirectory.h"

namespace quorvanta {

namespace {

const char* const kInstallationRootKey = "ManagerInstallationRoot";
const char* const kDefaultInstallationRoot = "C:\\Program Files\\quorvanta\\agent_manager";
const char* const kSuccess = "SUCCESS";
// The largest file copied: as large as a configuration file the watcher
// takes a checksum of.
const size_t kMaxCopyBytes = 64u << 20;

std::string copyOpenFailure(const std::string& path) {
  return "FAILURE! Unable to open " + path + " for copy operation.";
}

// Only kUnzipDone yields success. A result without a case of its own falls to the default and is
// reported as a failure, so a new result code cannot pass for a finished extraction.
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

const char* const FileOperations::kTempDirectoryName = "temp";
const char* const FileOperations::kBatchFileName = "quorvanta_upgrade.bat";

// Starts with no batch file on record, so holdsExtractedBatchFile answers false until this object
// has completed an extraction.
FileOperations::FileOperations(ConfigurationFileAccess* configuration)
    : configuration_(configuration), batchFileExtracted_(false) {}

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
  return getInstallationDirectory() + kTempDirectoryName;
}

std::string FileOperations::getTempDirectory() { return withSeparator(getTempDirectoryName()); }

// Builds text only and touches no file. The operations here that open the package pass its bare
// name to the trusted directory instead of using this path.
std::string FileOperations::getPackageFile(const std::string& fileName) {
  return getTempDirectory() + fileName;
}

std::string FileOperations::getBatchFile() { return getTempDirectory() + kBatchFileName; }

// The empty test must come first: size() - 1 would wrap around for an empty string and index far
// outside it.
bool FileOperations::endsWithSeparator(const std::string& path) {
  return !path.empty() && platform::isPathSeparator(path[path.size() - 1]);
}

// "C:\data" gets '\', while "/opt/data" and the mixed "C:\data/x" get '/'. An empty path holds no
// backslash, so it becomes "/".
std::string FileOperations::withSeparator(const std::string& path) {
  if (endsWithSeparator(path)) return path;
  bool backslashOnly =
      path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
  return path + (backslashOnly ? '\\' : '/');
}

bool FileOperations::openInstallationRoot(bool createMissing, platform::TrustedDirectory* root) {
  std::string error;
  if (root->open(getInstallationRoot(), createMissing, &error)) return true;
  QV_LOG_ERROR("The installation root cannot be trusted with upgrade files: " << error);
  return false;
}

// Opens the root without creating it, so a missing root is a failure here. The root object lives
// only for this call; callers keep just the directory that it fills in.
bool FileOperations::openUpgradeDirectory(platform::TrustedDirectory* directory) {
  platform::TrustedDirectory root;
  if (!openInstallationRoot(false, &root)) return false;
  std::string error;
  if (root.openPrivate(kTempDirectoryName, directory, &error)) return true;
  QV_LOG_ERROR("The upgrade directory cannot be used: " << error);
  return false;
}

// False means either that no script was found running or that the root could not be opened, so it
// must not be the only check before an upgrade.
bool FileOperations::earlierUpgradeScriptRuns() {
  // A root that cannot be used fails the later steps, which log why.
  platform::TrustedDirectory root;
  std::string ignored;
  return root.open(getInstallationRoot(), false, &ignored) && earlierUpgradeScriptRuns(root);
}

bool FileOperations::earlierUpgradeScriptRuns(const platform::TrustedDirectory& root) {
  long script = UpgradeScriptRecord::liveScript(root);
  if (script == 0) return false;
  QV_LOG_ERROR("The upgrade script started earlier (process " << script
                                                              << ") still runs: a new upgrade "
                                                                 "must wait until it has ended");
  return true;
}

// Compares file identity, not just the name, so another file put under the batch file's name does
// not match. The flag is tested first because the stored identity counts only after a successful
// extraction.
bool FileOperations::holdsExtractedBatchFile(const platform::TrustedDirectory& directory) {
  platform::FileIdentity present;
  return batchFileExtracted_ && directory.identify(kBatchFileName, &present) &&
         present == extractedBatchFile_;
}

// An invalid descriptor stands for every failure, whether of the directory or of the file;
// unzipPackage turns it into the answer about the archive that cannot be opened.
platform::Descriptor FileOperations::openPackage(const std::string& fileName) {
  platform::TrustedDirectory directory;
  if (!openUpgradeDirectory(&directory)) return platform::Descriptor();
  return platform::Descriptor(directory.openForReading(fileName));
}

std::string FileOperations::unzipFile(const std::string& fileName) {
  // The temporary descriptor lives until unzipPackage returns, so the package stays open for the
  // whole extraction.
  return unzipPackage(openPackage(fileName), fileName);
}

std::string FileOperations::unzipPackage(const platform::Descriptor& package,
                                         const std::string& fileName) {
  // Cleared before any step can fail, so that after a failed extraction the batch file of an
  // earlier package no longer counts as extracted.
  batchFileExtracted_ = false;
  platform::TrustedDirectory directory;
  ExtractionTarget target;
  target.refusedName = fileName;
  // The target holds only a pointer, so the directory object must outlive the unzipDescriptor
  // call.
  if (openUpgradeDirectory(&directory)) target.directory = &directory;
  int result = package.valid() ? unzipDescriptor(package, &target) : kUnzipCannotOpenArchive;
  auto batchFile = target.written.find(kBatchFileName);
  // A package without the batch file still answers "SUCCESS", but the flag stays false and
  // holdsExtractedBatchFile will not accept a file of that name.
  if (result == kUnzipDone && batchFile != target.written.end()) {
    batchFileExtracted_ = true;
    extractedBatchFile_ = batchFile->second;
  }
  std::string answer = unzipAnswer(result);
  QV_LOG_DEBUG("UnzipFile result: " << answer);
  return answer;
}

// The source is read where a save would write it: a link there that others
// could lead elsewhere is not followed, so that the copy never carries a
// file of their choosing. What is read is a regular file only, opened
// without waiting on a FIFO. The copy gets the source's owner, group and
// mode: a backup of a configuration closed to others stays closed.
std::string FileOperations::copyFile(const std::string& source, const std::string& destination) {
  platform::ResolvedPath file;
  std::string unsafe;
  if (!platform::resolveFileReplaced(source, &file, &unsafe)) {
    QV_LOG_ERROR("Unable to read " << source << " for a copy: " << unsafe);
    return copyOpenFailure(source);
  }
  std::string bytes;
  platform::FileStatus status;
  // Reads through the path resolved above rather than resolving the name again, so the file that
  // was checked is the one read. The result is an errno value, zero on success.
  int error = platform::readRegularFile(file, kMaxCopyBytes, &bytes, &status);
  if (error != 0) {
    QV_LOG_ERROR("Unable to read " << source << " for a copy: " << std::strerror(error));
    return copyOpenFailure(source);
  }
  platform::FileOwnership ownership;
  ownership.owner = status.owner;
  ownership.group = status.group;
  // Keeps the permission, set-ID and sticky bits and drops the file type: 0100640 becomes 0640.
  ownership.mode = status.mode & 07777;
  std::string writeError;
  std::string notice;
  bool written = platform::replaceFileWith(destination, bytes, &ownership, &writeError, &notice);
  // A notice can come with a successful write as well, so it is logged before the result is looked
  // at.
  if (!notice.empty()) QV_LOG_WARN(notice);
  if (!written) {
    QV_LOG_ERROR("Unable to write the copy " << destination << ": " << writeError);
    // The caller gets the same text as for a failed open, now naming the destination; the real
    // cause is only in the log.
    return copyOpenFailure(destination);
  }
  return kSuccess;
}

// The copy is read only where it is, never through a link; the original is
// replaced as a save replaces it.
bool FileOperations::restoreFile(const std::string& copy, const std::string& original) {
  platform::ResolvedPath file;
  std::string why;
  std::string bytes;
  bool read = file.resolve(copy, platform::LastLink::kKept, &why);
  // Both ways to fail, resolving and reading, leave their reason in why, so a single log entry
  // below serves them.
  if (read) {
    const int error = platform::readRegularFile(file, kMaxCopyBytes, &bytes);
    read = error == 0;
    if (!read) why = std::strerror(error);
  }
  if (!read) {
    QV_LOG_ERROR("Unable to read " << copy << " to restore " << original << ": " << why);
    return false;
  }
  std::string writeError;
  std::string notice;
  // Unlike copyFile, this passes on no ownership from the file it read; the owner, group and mode
  // of the copy play no part.
  bool written = platform::replaceFileKeepingOwnership(original, bytes, &writeError, &notice);
  if (!notice.empty()) QV_LOG_WARN(notice);
  if (!written) {
    QV_LOG_ERROR("Unable to restore " << original << " from " << copy << ": " << writeError);
  }
  return written;
}

std::string FileOperations::writeFile(const std::string& fileName, const Request& request,
                                      const PayloadRange& payload) {
  return writePayload(fileName, request, payload, false);
}

std::string FileOperations::appendFile(const std::string& fileName, const Request& request,
                                       const PayloadRange& payload) {
  return writePayload(fileName, request, payload, true);
}

// Written as a new file, or appended to a regular file, in the private
// upgrade directory; never through a link, never to a FIFO or device.
std::string FileOperations::writePayload(const std::string& fileName, const Request& request,
                                         const PayloadRange& payload, bool append) {
  const char* const failure = "FAILURE! Unable to write upgrade file";
  // Checked before anything is opened, so a range beyond the request neither creates nor empties a
  // file. The end is one past the last byte: for a request of 100 bytes, 100 passes and 101 fails.
  if (payload.end > request.size()) return failure;
  platform::TrustedDirectory directory;
  if (!openUpgradeDirectory(&directory)) return failure;
  platform::Descriptor file(append ? directory.appendToFile(fileName)
                                   : directory.createFile(fileName));
  if (!file.valid()) {
    QV_LOG_ERROR("Unable to open the upgrade file " << directory.pathOf(fileName)
                                                    << " for writing: " << std::strerror(errno));
    return failure;
  }
  size_t size = payload.size();
  // An empty payload skips the write, since its start may lie just past the last byte and must not
  // be indexed. The file has still been created or opened by then, and the answer is "SUCCESS".
  if (size > 0 && !file.writeAll(&request[payload.begin], size)) {
    QV_LOG_ERROR("Unable to write the upgrade file " << directory.pathOf(fileName) << ": "
                                                     << std::strerror(errno));
    return failure;
  }
  return kSuccess;
}

}  // namespace quorvanta
