/*
 * Tracks an upgrade script in two places: a one-line file that outlives this process, used by
 * write and liveScript, and an atomic number in memory, used by setRunning and running. The two
 * are independent, so the caller has to update both.
 */
#include "agent_manager/UpgradeScriptRecord.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "lib/LogManager.h"
#include "platform/Descriptor.h"
#include "platform/ProcessControl.h"

namespace quorvanta {

namespace {

// Enough for a full line: 19 digits of pid, a space, 20 digits of start time and a line end make
// 41 bytes with 64-bit numbers.
const size_t kMaxRecordBytes = 64;

std::atomic<long> runningScript(0);

}  // namespace

const char* const UpgradeScriptRecord::kFileName = "upgrade_script.pid";

// One line: the pid and its start time in clock ticks after boot.
bool UpgradeScriptRecord::write(const platform::TrustedDirectory& root, long pid) {
  unsigned long long startTime = platform::processStartTime(pid);
  std::string text = std::to_string(pid) + " " + std::to_string(startTime) + "\n";
  // Reported when the start time is 0; such a pid is not recorded, since liveScript would reject
  // the line anyway.
  int error = ESRCH;
  if (startTime != 0) {
    platform::Descriptor file(root.createFile(kFileName));
    error = file.valid() && file.writeAll(text.data(), text.size()) ? 0 : errno;
  }
  bool written = error == 0;
  if (!written) {
    QV_LOG_ERROR("Unable to record the upgrade script in " << root.pathOf(kFileName) << ": "
                                                           << std::strerror(error));
  }
  return written;
}

long UpgradeScriptRecord::liveScript(const platform::TrustedDirectory& root) {
  platform::Descriptor file(root.openForReading(kFileName));
  if (!file.valid()) return 0;
  char bytes[kMaxRecordBytes];
  long count = file.readAt(bytes, sizeof bytes, 0);
  if (count <= 0) return 0;
  std::istringstream text(std::string(bytes, static_cast<size_t>(count)));
  long pid = 0;
  unsigned long long startTime = 0;
  if (!(text >> pid >> startTime) || pid <= 0 || startTime == 0) return 0;
  // A pid can be reused: with "4321 98700" recorded, a process 4321 that started at 99500 yields
  // 0.
  return platform::processStartTime(pid) == startTime ? pid : 0;
}

void UpgradeScriptRecord::setRunning(long pid) { runningScript = pid; }

long UpgradeScriptRecord::running() { return runningScript; }

}  // namespace quorvanta
