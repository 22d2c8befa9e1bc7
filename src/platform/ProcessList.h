#ifndef QUORVANTA_PLATFORM_PROCESSLIST_H_
#define QUORVANTA_PLATFORM_PROCESSLIST_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ProcessCounters.h"

namespace quorvanta {
namespace platform {

// The processes of the procfs root (ProcFs.h), as the process functions see
// them. A process may end at any moment: every read of one may fail.

// Every process id, ascending.
std::vector<ProcessHandle> enumProcesses();

// The base name of the process's program file (its exe link, without a
// " (deleted)" mark), else of its first command-line word. False when
// neither can be read: kernel threads, zombies and ended processes.
bool processBaseName(ProcessHandle process, std::string* name);

// The effective user id of the process; false when it cannot be read.
bool processUserId(ProcessHandle process, uid_t* uid);

// The account name of a user id from the password database; false when the
// id has no account.
bool accountName(uid_t uid, std::string* name);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSLIST_H_
