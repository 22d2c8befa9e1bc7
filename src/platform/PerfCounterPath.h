#ifndef QUORVANTA_PLATFORM_PERFCOUNTERPATH_H_
#define QUORVANTA_PLATFORM_PERFCOUNTERPATH_H_

#include <cstdint>
#include <string>

#include "platform/PerfCounters.h"

namespace quorvanta {
namespace platform {

// The counters that PerfCounters.h computes, and how their paths read.
enum class CounterKind { kProcessorTime, kQueueLength, kUpTime, kProcessTime };

struct CounterPath {
  CounterKind kind = CounterKind::kUpTime;
  int processor = -1;   // kProcessorTime: the position, -1 for "_Total"
  std::string process;  // kProcessTime: the program name
};

// Parses "\Object(Instance)\Counter"; PDH_OK or the status that adding such
// a path reports (no machine, no object, no counter, no instance, bad name).
// Whether a numbered processor is present is the caller's question.
PDH_STATUS parseCounterPath(const std::string& path, CounterPath* parsed);

// The English name of a counter-name index, or null when there is none.
const char* counterNameByIndex(uint32_t index);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PERFCOUNTERPATH_H_
