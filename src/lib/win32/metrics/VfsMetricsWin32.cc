// The workers of the file-system and device groups over the platform's volumes.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/DevMetrics.h"
#include "lib/Exception.h"
#include "lib/FsMetrics.h"
#include "lib/LogManager.h"
#include "lib/win32/WinApp.h"
#include "platform/FileSystem.h"
#include "platform/Volumes.h"

namespace quorvanta {

namespace {

enum class SizeMode { kTotal, kFree, kUsed, kPercentFree, kPercentUsed };

// A missing or empty mode means total. The words are case-sensitive, and an unknown one throws
// before size has asked the platform about the volume.
SizeMode parseSizeMode(const MetricCommand& command) {
  const std::string mode = command.args_.size() > 1 ? command.args_[1] : std::string();
  if (mode.empty() || mode == "total") return SizeMode::kTotal;
  if (mode == "free") return SizeMode::kFree;
  if (mode == "used") return SizeMode::kUsed;
  if (mode == "pfree") return SizeMode::kPercentFree;
  if (mode == "pused") return SizeMode::kPercentUsed;
  throw InvalidArgException(__FILE__, __LINE__, "Argument is not supported.", 0);
}

// part * 100 / total in double precision, truncated toward zero. A volume
// without size (proc-like file systems) has no percentage.
int64_t percentOf(uint64_t part, uint64_t total, const std::string& path) {
  if (total == 0) {
    const std::string message = "Failed to get disk info: " + path + " has a total size of 0.";
    throw ProcessingException(__FILE__, __LINE__, message.c_str(), 0);
  }
  // Converting before multiplying keeps part * 100 from overflowing 64 bits. With a total of 3 and
  // 1 free, pfree is 33 and pused is 66, so the two need not add up to 100.
  return static_cast<int64_t>(static_cast<double>(part) * 100 / static_cast<double>(total));
}

}  // namespace

ResultInfo* FsMetrics::size(const MetricCommand& command) {
  if (command.args_.empty() || command.args_[0].empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  const std::string& path = command.args_[0];
  SizeMode mode = parseSizeMode(command);
  platform::VolumeSpace space;
  if (!platform::getVolumeSpace(platform::nativePath(path), &space)) {
    const std::string message =
        "Failed to get disk info: " + path + getSystemErrorText(static_cast<uint32_t>(errno));
    throw ProcessingException(__FILE__, __LINE__, message.c_str(), 0);
  }
  // Used means everything that is not free to the caller. The subtraction is unsigned and relies
  // on the free figure not exceeding the total.
  const uint64_t used = space.total - space.freeToCaller;
  switch (mode) {
    case SizeMode::kTotal:
      return new ResultInfo(static_cast<int64_t>(space.total));
    case SizeMode::kFree:
      QV_LOG_DEBUG("Free size on " << path << " is " << space.freeToCaller);
      return new ResultInfo(static_cast<int64_t>(space.freeToCaller));
    case SizeMode::kUsed:
      return new ResultInfo(static_cast<int64_t>(used));
    case SizeMode::kPercentFree:
      // Only the two percentage modes reject a total of 0, through percentOf; the other modes
      // answer the plain numbers for such a volume.
      return new ResultInfo(percentOf(space.freeToCaller, space.total, path));
    case SizeMode::kPercentUsed:
      return new ResultInfo(percentOf(used, space.total, path));
  }
  // Not reached, since parseSizeMode yields only the five modes handled above; it gives the
  // function a return on its last path.
  return nullptr;
}

ResultInfo* FsMetrics::filesystems(const MetricCommand&) {
  // The drives are the mounted real file systems whose root is a directory.
  std::vector<platform::MountedVolume> volumes;
  platform::listMountedVolumes(&volumes);
  std::string roots;
  for (const platform::MountedVolume& volume : volumes) {
    if (!volume.rootIsDirectory) continue;
    // The comma goes in before every root but the first, as in "/,/home", so there is none at the
    // end; with no matching volume the answer is an empty string.
    if (!roots.empty()) roots += ",";
    roots += volume.mountPoint;
  }
  return new ResultInfo(roots);
}

ResultInfo* FsMetrics::inode(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* DevMetrics::read(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* DevMetrics::write(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
