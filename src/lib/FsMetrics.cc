/*
 * Picks the worker of a filesystem command by exact comparison of its function name; a name that
 * matches none ends in an exception.
 */
#include "lib/FsMetrics.h"

#include "lib/Exception.h"

namespace quorvanta {

ResultInfo* FsMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "size") return size(command);
  if (function == "filesystems") return filesystems(command);
  if (function == "inode") return inode(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
