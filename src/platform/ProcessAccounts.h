#ifndef QUORVANTA_PLATFORM_PROCESSACCOUNTS_H_
#define QUORVANTA_PLATFORM_PROCESSACCOUNTS_H_

#include <sys/types.h>

#include <string>

#include "platform/ProcessCounters.h"

namespace quorvanta {
namespace platform {

// The effective user id of a process (<procfs>/<pid>/status); false when
// it cannot be read.
bool processUserId(ProcessHandle process, uid_t* uid);

// The account name of a user id from the password database; false when the
// id has no account.
bool accountName(uid_t uid, std::string* name);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSACCOUNTS_H_
