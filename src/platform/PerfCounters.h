#ifndef QUORVANTA_PLATFORM_PERFCOUNTERS_H_
#define QUORVANTA_PLATFORM_PERFCOUNTERS_H_

#include <cstdint>
#include <functional>

namespace quorvanta {
namespace platform {

// Performance counters as the monitoring library reads them: a counter is
// named by a path "\Object(Instance)\Counter", added to a query, sampled with
// every collection of its query, and its raw samples are turned into values.
// Linux has no counter service; these functions compute the few counters the
// library uses from procfs (below the root that ProcFs.h sets):
//
//   \Processor(_Total)\% Processor Time   rate, from <procfs>/stat; busy is
//   \Processor(k)\% Processor Time        all but idle and I/O wait; k counts
//                                          the "cpuN" lines by position
//   \System\Processor Queue Length         max(0, procs_running - processors)
//   \System\System Up Time                 seconds, from <procfs>/uptime
//   \Process(NAME)\% Processor Time        rate, percent of one processor, of
//                                          the first process whose program is
//                                          NAME (ProcessTable.h)
//
// A rate needs two samples: from one it reports PDH_CSTATUS_INVALID_DATA.
// Object and counter names compare without regard to case. Any other path
// fails to add, as does a path that names a machine ("\\host\..."), a
// processor that is not present, or a malformed instance. A process need not
// exist when its counter is added: each sample says whether it was found.
// A collection reads each procfs source once, whatever the number of counters.
//
// Every function returns PDH_OK or a status below; the module "PDH.DLL" has
// a message for each (Modules.h). A query and its counters are used by one
// thread at a time; different queries may be used on different threads.

typedef uint32_t PDH_STATUS;

const PDH_STATUS PDH_OK = 0x00000000;
const PDH_STATUS PDH_CSTATUS_VALID_DATA = 0x00000000;
const PDH_STATUS PDH_CSTATUS_NEW_DATA = 0x00000001;
const PDH_STATUS PDH_CSTATUS_NO_MACHINE = 0x800007D0;
const PDH_STATUS PDH_CSTATUS_NO_INSTANCE = 0x800007D1;
const PDH_STATUS PDH_NO_DATA = 0x800007D5;
const PDH_STATUS PDH_CSTATUS_NO_OBJECT = 0xC0000BB8;
const PDH_STATUS PDH_CSTATUS_NO_COUNTER = 0xC0000BB9;
const PDH_STATUS PDH_CSTATUS_INVALID_DATA = 0xC0000BBA;
const PDH_STATUS PDH_INVALID_HANDLE = 0xC0000BBC;
const PDH_STATUS PDH_INVALID_ARGUMENT = 0xC0000BBD;
const PDH_STATUS PDH_CSTATUS_BAD_COUNTERNAME = 0xC0000BC0;
const PDH_STATUS PDH_INSUFFICIENT_BUFFER = 0xC0000BC2;

// Value formats.
const uint32_t PDH_FMT_LONG = 0x00000100;    // rounded to a 32-bit integer
const uint32_t PDH_FMT_DOUBLE = 0x00000200;
const uint32_t PDH_FMT_LARGE = 0x00000400;   // rounded to a 64-bit integer

// One raw sample of a counter.
struct PDH_RAW_COUNTER {
  PDH_STATUS CStatus;  // PDH_CSTATUS_VALID_DATA, or why the sample holds nothing
  double TimeStamp;    // counterClockMillis() at the collection
  int64_t FirstValue;  // the count: busy or process ticks, queue length, up time in ms
  int64_t SecondValue;  // the base of a processor rate: total ticks
  int64_t InstanceId;  // the process id or processor position sampled (-1: total)
};

// A computed value; every field is filled, whatever format was asked for.
struct PDH_FMT_COUNTERVALUE {
  PDH_STATUS CStatus;
  int32_t longValue;
  double doubleValue;
  int64_t largeValue;
};

// The statistics the library reads of a window of samples: their mean.
struct PDH_STATISTICS {
  uint32_t dwFormat;
  uint32_t count;  // samples that took part
  PDH_FMT_COUNTERVALUE mean;
};

class PdhQuery;
class PdhCounter;
typedef PdhQuery* PDH_HQUERY;
typedef PdhCounter* PDH_HCOUNTER;

// The name of a counter-name index (2 System, 6 % Processor Time, 44
// Processor Queue Length, 230 Process, 238 Processor, 674 System Up Time)
// into buffer, whose size in bytes *size gives. An unknown index:
// PDH_INVALID_ARGUMENT with errno ENOENT; a buffer too small:
// PDH_INSUFFICIENT_BUFFER with errno ERANGE and the size needed in *size.
PDH_STATUS pdhLookupPerfNameByIndex(uint32_t index, char* buffer, uint32_t* size);

// A new, empty query. An injected fault sets errno to EIO.
PDH_STATUS pdhOpenQuery(PDH_HQUERY* query);

// Adds the counter of the path to the query (the path is copied).
PDH_STATUS pdhAddCounter(PDH_HQUERY query, const char* path, PDH_HCOUNTER* counter);

// Takes one sample of every counter of the query. PDH_NO_DATA for a query
// without counters; a counter whose source could not be read gets a sample
// with a failure status, which is no failure of the collection.
PDH_STATUS pdhCollectQueryData(PDH_HQUERY query);

// The counter's sample of the last collection (before the first:
// PDH_CSTATUS_INVALID_DATA in CStatus).
PDH_STATUS pdhGetRawCounterValue(PDH_HCOUNTER counter, PDH_RAW_COUNTER* value);

// The value of a raw sample; a rate also needs the sample before it
// (previous may be null). Returns, and writes to value->CStatus, the status
// of the computation: the sample's own when it holds no data.
PDH_STATUS pdhCalculateCounterFromRawValue(PDH_HCOUNTER counter, uint32_t format,
                                           const PDH_RAW_COUNTER* raw,
                                           const PDH_RAW_COUNTER* previous,
                                           PDH_FMT_COUNTERVALUE* value);

// The mean of count samples of a ring, from samples[first] on, wrapping at
// count: of a rate, the rate between the oldest and the newest sample of the
// newest one's instance; otherwise the mean of the samples that hold data.
// The status of a newest sample that holds no data is returned as it is
// (statistics zero).
PDH_STATUS pdhComputeCounterStatistics(PDH_HCOUNTER counter, uint32_t format, uint32_t first,
                                       uint32_t count, const PDH_RAW_COUNTER* samples,
                                       PDH_STATISTICS* statistics);

PDH_STATUS pdhRemoveCounter(PDH_HCOUNTER counter);

// Removes the query's remaining counters and releases it.
PDH_STATUS pdhCloseQuery(PDH_HQUERY query);

// The counters' clock: the monotonic clock in milliseconds, with its
// microseconds as the fraction.
double counterClockMillis();
// The wait that callers use between two samples of a rate (a real sleep
// unless set). Test seam: an empty function restores the real sleep.
void counterSleepMillis(uint32_t millis);
void setCounterSleep(std::function<void(uint32_t)> sleep);

// Test seam: while a fault is set, the operation fails with that status,
// once it has succeeded afterCalls more times (PDH_OK clears it).
enum class PdhOperation { kOpenQuery, kAddCounter, kCollect, kGetRawValue, kCalculate };
void setPdhFault(PdhOperation operation, PDH_STATUS status, unsigned afterCalls = 0);
void clearPdhFaults();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PERFCOUNTERS_H_
