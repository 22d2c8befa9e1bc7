#ifndef QUORVANTA_AGENT_MANAGER_UPGRADESCRIPTRECORD_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADESCRIPTRECORD_H_

#include <string>

#include "platform/TrustedDirectory.h"

namespace quorvanta {

// Which upgrade script runs. The script leads a process group of its own and
// may outlive the manager (it may well stop and replace it), so its process
// id and start time are recorded in a file in the installation root, where a
// manager started later finds it; the manager that waits for it also keeps
// its id in memory, for a stop to name the script it leaves running.
// Any thread may call any operation.
class UpgradeScriptRecord {
 public:
  static const char* const kFileName;

  // Records the script at pid in the root, replacing any earlier record and
  // never following a link. False, after logging why, when the record
  // cannot be written whole.
  static bool write(const platform::TrustedDirectory& root, long pid);
  // The pid of the recorded script while that process itself still runs
  // (the same pid with the same start time); 0 when it does not or nothing
  // readable is recorded. Processes the script left behind do not count.
  static long liveScript(const platform::TrustedDirectory& root);

  // The script this process waits for (0: none).
  static void setRunning(long pid);
  static long running();
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADESCRIPTRECORD_H_
