#ifndef QUORVANTA_AGENT_MANAGER_UNZIP_H_
#define QUORVANTA_AGENT_MANAGER_UNZIP_H_

#include <unzip.h>

#include <map>
#include <string>

#include "platform/Descriptor.h"
#include "platform/TrustedDirectory.h"

namespace quorvanta {

// Results of unzipToDirectory and unzipDescriptor.
enum UnzipResult {
  kUnzipDone = 0,
  kUnzipCannotOpenArchive = 1,
  kUnzipCannotEnterDirectory = 2,
  kUnzipEntryFailed = 3,
};

// Where the entries of an archive go, and what was written there.
struct ExtractionTarget {
  const platform::TrustedDirectory* directory = nullptr;  // none: it cannot be entered
  // An entry of this name fails the extraction (the package's own name).
  std::string refusedName;
  // Each file written, by name, as last written.
  std::map<std::string, platform::FileIdentity> written;
};

// Opens the archive (a regular file) and the target directory (which must be
// a trusted directory: platform::TrustedDirectory), makes the target the
// process's current directory (it stays so afterwards) and extracts every
// entry there without its path, replacing files of the same name.
int unzipToDirectory(const std::string& archivePath, const std::string& targetDirectory);

// The same for an archive already open: it is read through the descriptor
// alone, so the bytes extracted are those of the file it was opened on.
int unzipDescriptor(const platform::Descriptor& archive, ExtractionTarget* target);

// Extract into the target directory; 0 or the zip reader's error code. A file
// is written as a new file in place of whatever had its name (a link there is
// removed, never followed).
int extractAllEntries(unzFile archive, ExtractionTarget* target);
int extractCurrentEntry(unzFile archive, ExtractionTarget* target);

// Gives the file the entry's DOS date (high 16 bits) and time (low 16 bits),
// taken as local time. Silent on failure.
void setFileDosDate(const std::string& fileName, unsigned long dosDate);

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UNZIP_H_
