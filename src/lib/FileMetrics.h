#ifndef QUORVANTA_LIB_FILEMETRICS_H_
#define QUORVANTA_LIB_FILEMETRICS_H_

#include "lib/VfsMetrics.h"

namespace quorvanta {

// The group "filesystem_file": facts about one file given by path
// (argument 0). Every worker returns a new ResultInfo owned by the caller,
// or throws a member of the Exception family. The workers that read a file
// read only regular files ("Failed to open file." for a directory, FIFO,
// device or socket), never block in the open, and read the bytes the file
// held when it was opened, so a file that grows meanwhile ends there.
class FileMetrics : public VfsMetrics {
 public:
  FileMetrics() : VfsMetrics("filesystem_file") {}

  // Runs the worker named by the function; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // 1 when the path names a regular file, else 0.
  ResultInfo* exists(const MetricCommand& command);
  // The "modify" (default), "access" or "change" time (argument 1).
  ResultInfo* time(const MetricCommand& command);
  // The size in bytes.
  ResultInfo* size(const MetricCommand& command);
  // The first match of the pattern (argument 1) in the file's lines joined
  // without their line ends, or "EOF" when there is none or it is empty.
  // A file larger than 64 MiB is not read ("Failed to open file.").
  ResultInfo* regexp(const MetricCommand& command);
  // 1 when the pattern matches the joined lines, else 0.
  ResultInfo* regmatch(const MetricCommand& command);
  // The CRC of the POSIX cksum utility.
  ResultInfo* cksum(const MetricCommand& command);
  // The MD5 digest as 32 lowercase hexadecimal digits. Throws
  // InvalidArgException "Agrument missing.", SystemException
  // "Cannot stat() file", ProcessingException "Will not calculate MD5 for
  // files larger than 64M" (above 67108864 bytes, at the status or at the
  // open) and SystemException "Failed to open file." (also for a read error).
  ResultInfo* md5sum(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_FILEMETRICS_H_
