#ifndef QUORVANTA_PLATFORM_SERVICESTARTMARK_H_
#define QUORVANTA_PLATFORM_SERVICESTARTMARK_H_

#include "platform/ServiceDatabase.h"

namespace quorvanta {
namespace platform {

// The start-pending mark of a service's entry: the process that runs the
// start (its starter), by id and start time. It tells a start's own mark
// apart from another's, and a start under way from one whose starter has
// ended. Each function reads /proc; call them inside the database update
// that acts on the answer.
struct StartMark {
  long pid = 0;
  unsigned long long startTime = 0;

  // The mark of a start that this process runs.
  static StartMark ofThisProcess();
};

bool holdsMark(const ServiceEntry& entry, const StartMark& mark);
void setMark(ServiceEntry& entry, const StartMark& mark);
void clearMark(ServiceEntry& entry);

// Whether the entry is start-pending under a mark whose starter lives.
bool startUnderWay(const ServiceEntry& entry);

// Whether the live process pid, started at startTime, may report the
// service's status into the entry: the process that the entry names, or,
// while a start is under way, a process below its starter. Every process a
// start makes stays below its starter while the start runs, also one in a
// session of its own (ProcessTree), so a daemon's final process may report;
// a stray copy, or any other process, may not.
bool mayReport(const ServiceEntry& entry, long pid, unsigned long long startTime);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SERVICESTARTMARK_H_
