/*
 * Decides from process ids and start times whose start an entry belongs to and who may report into
 * it. mayReport builds on startUnderWay, which compares the stored start time with the live
 * process.
 */
#include "platform/ServiceStartMark.h"

#include <unistd.h>

#include "platform/ProcessAncestry.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {

StartMark StartMark::ofThisProcess() {
  StartMark mark;
  mark.pid = static_cast<long>(getpid());
  mark.startTime = processStartTime(mark.pid);
  return mark;
}

bool holdsMark(const ServiceEntry& entry, const StartMark& mark) {
  return entry.starterId == mark.pid && entry.starterStartTime == mark.startTime;
}

void setMark(ServiceEntry& entry, const StartMark& mark) {
  entry.starterId = mark.pid;
  entry.starterStartTime = mark.startTime;
}

void clearMark(ServiceEntry& entry) { setMark(entry, StartMark()); }

bool startUnderWay(const ServiceEntry& entry) {
  // A reused id has another start time, so it does not pass for the starter.
  return entry.state == kServiceStartPending && entry.starterId > 0 &&
         entry.starterStartTime != 0 &&
         processStartTime(entry.starterId) == entry.starterStartTime;
}

bool mayReport(const ServiceEntry& entry, long pid, unsigned long long startTime) {
  // Zero stands for no process; without this check, zeros would match a stopped entry's zeros.
  if (pid <= 0 || startTime == 0) return false;
  if (entry.processId == pid && entry.processStartTime == startTime) return true;
  return startUnderWay(entry) &&
         descendsFrom(pid, startTime, entry.starterId, entry.starterStartTime);
}

}  // namespace platform
}  // namespace quorvanta
