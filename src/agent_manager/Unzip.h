#ifndef QUORVANTA_AGENT_MANAGER_UNZIP_H_
#define QUORVANTA_AGENT_MANAGER_UNZIP_H_

#include <unzip.h>

#include <string>

namespace quorvanta {

// Results of unzipToDirectory.
enum UnzipResult {
  kUnzipDone = 0,
  kUnzipCannotOpenArchive = 1,
  kUnzipCannotEnterDirectory = 2,
  kUnzipEntryFailed = 3,
};

// Opens the archive, makes the target directory the process's current
// directory (it stays so afterwards) and extracts every entry there without
// its path, overwriting files of the same name.
int unzipToDirectory(const std::string& archivePath, const std::string& targetDirectory);

// Extract into the current directory; 0 or the zip reader's error code.
int extractAllEntries(unzFile archive);
int extractCurrentEntry(unzFile archive);

// Gives the file the entry's DOS date (high 16 bits) and time (low 16 bits),
// taken as local time. Silent on failure.
void setFileDosDate(const std::string& fileName, unsigned long dosDate);

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UNZIP_H_
