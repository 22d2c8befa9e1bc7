#ifndef QUORVANTA_AGENT_MANAGER_FILEOPERATIONS_H_
#define QUORVANTA_AGENT_MANAGER_FILEOPERATIONS_H_

#include <string>

#include "agent_manager/CommandProcessor.h"
#include "agent_manager/PayloadUtilities.h"
#include "platform/Descriptor.h"
#include "platform/TrustedDirectory.h"

namespace quorvanta {

class ConfigurationFileAccess;

// The manager's file work: the upgrade directory below the configured
// installation root, the copy of the configuration file, the pieces of an
// upgrade package and its extraction. Paths are recomputed at every call,
// since a save request may change the root.
//
// The upgrade files are written and run as root, so the installation root
// must be a trusted directory (platform::TrustedDirectory: only this user or
// root can change it or any directory above it), "temp" below it is a private
// directory this process made, and nothing in it is reached through a link.
class FileOperations {
 public:
  // The upgrade directory's name below the root, and the batch file's in it.
  static const char* const kTempDirectoryName;
  static const char* const kBatchFileName;

  // The configuration is not owned.
  explicit FileOperations(ConfigurationFileAccess* configuration);
  virtual ~FileOperations();

  // Empties and recreates the upgrade directory: "SUCCESS" or a failure text.
  virtual std::string createTempDirectory() = 0;
  // Runs the package's batch file, the one that the last extraction by this
  // object wrote: "SUCCESS" or a failure text.
  virtual std::string executeUpgrade() = 0;

  // Unpacks the package into the upgrade directory, which becomes the
  // process's current directory.
  virtual std::string unzipFile(const std::string& fileName);
  // The package file in the upgrade directory, opened for reading: a regular
  // file reached without a link, or no descriptor.
  platform::Descriptor openPackage(const std::string& fileName);
  // Unpacks the package read through its open descriptor (so the bytes that
  // were checked are the bytes unpacked); an entry named like the package
  // fails the extraction. Records the batch file written.
  virtual std::string unzipPackage(const platform::Descriptor& package,
                                   const std::string& fileName);
  // Replaces the destination with the source's bytes, and gives it the
  // source's owner, group and mode; the destination is never left
  // half-written, and a link there is replaced, not followed. The source
  // must be a regular file (a FIFO is not waited on) of at most 64 MiB; a
  // source is resolved as a save resolves it (platform::resolveFileReplaced)
  // and the file reached is the one read, else the copy fails. The
  // destination's directories are walked as platform::ResolvedPath walks
  // them.
  virtual std::string copyFile(const std::string& source, const std::string& destination);
  // Puts the copy's bytes back into the original as a save writes it
  // (platform::replaceFileKeepingOwnership: through a link at the original,
  // keeping its owner, group and mode). A link at the copy is not followed;
  // the directories on the way to it are walked as platform::ResolvedPath
  // walks them.
  // False, after logging why, when the original was left as it was.
  virtual bool restoreFile(const std::string& copy, const std::string& original);
  // Creates (or empties) the package file and writes the payload bytes.
  virtual std::string writeFile(const std::string& fileName, const Request& request,
                                const PayloadRange& payload);
  // Adds the payload bytes at the end of the package file.
  virtual std::string appendFile(const std::string& fileName, const Request& request,
                                 const PayloadRange& payload);

  // Whether an upgrade script started earlier, by this manager or one before
  // it, still runs itself (what it left in the background does not count);
  // logged when so.
  bool earlierUpgradeScriptRuns();

  std::string getInstallationRoot();
  std::string getInstallationDirectory();  // root with a separator
  std::string getTempDirectoryName();      // ... followed by "temp"
  std::string getTempDirectory();          // ... with a separator
  std::string getPackageFile(const std::string& fileName);
  std::string getBatchFile();

  // Whether the last character is a path separator ('\' or '/').
  static bool endsWithSeparator(const std::string& path);
  // The path with a separator appended unless it ends with one: '\' for a
  // path written with '\' only, '/' otherwise.
  static std::string withSeparator(const std::string& path);

 protected:
  ConfigurationFileAccess* getConfiguration() const { return configuration_; }
  // The installation root as a trusted directory (made, with any missing
  // parents, when createMissing); false after logging why not.
  bool openInstallationRoot(bool createMissing, platform::TrustedDirectory* root);
  // The upgrade directory: "temp", a private directory, below the trusted root.
  bool openUpgradeDirectory(platform::TrustedDirectory* directory);
  bool earlierUpgradeScriptRuns(const platform::TrustedDirectory& root);
  // Whether the batch file in the directory is the regular file that the
  // last extraction by this object wrote.
  bool holdsExtractedBatchFile(const platform::TrustedDirectory& directory);

 private:
  FileOperations(const FileOperations&) = delete;
  FileOperations& operator=(const FileOperations&) = delete;

  std::string readInstallationRoot();
  std::string writePayload(const std::string& fileName, const Request& request,
                           const PayloadRange& payload, bool append);

  ConfigurationFileAccess* configuration_;
  bool batchFileExtracted_;
  platform::FileIdentity extractedBatchFile_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_FILEOPERATIONS_H_
