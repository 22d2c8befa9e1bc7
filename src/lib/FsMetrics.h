#ifndef QUORVANTA_LIB_FSMETRICS_H_
#define QUORVANTA_LIB_FSMETRICS_H_

#include "lib/VfsMetrics.h"

namespace quorvanta {

// The group "filesystem": the space of the volume that holds a path, and the
// list of drive roots (on Linux the mount points of real file systems). Every
// worker returns a new ResultInfo owned by the caller, or throws a member of
// the Exception family. Keeps no state: any thread may call it.
class FsMetrics : public VfsMetrics {
 public:
  FsMetrics() : VfsMetrics("filesystem") {}

  // Runs the worker named by the function; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // Bytes of the volume that holds the path (argument 0) in the mode of
  // argument 1: "total" (default, also for an empty text), "free" (free to
  // the caller), "used", "pfree" or "pused" (percent, truncated). Throws
  // InvalidArgException "Agruments missing." or "Argument is not
  // supported.", ProcessingException "Failed to get disk info: " + path +
  // the system's text, and ProcessingException for a percentage of a volume
  // whose total is 0.
  ResultInfo* size(const MetricCommand& command);
  // The drive roots joined with ","; empty when there are none.
  ResultInfo* filesystems(const MetricCommand& command);
  // Always UnsupportedException "Command unsupported.".
  ResultInfo* inode(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_FSMETRICS_H_
