/*
 * Serves PDH-style performance counters out of procfs. A query owns its counters; a collection
 * walks them with a Sources object on the stack, which lets counters share one reading of each
 * source, and stores one raw sample in each counter. The calculation functions then turn samples
 * the caller hands back into values, so history is kept by the caller, not here. Handles are plain
 * pointers checked against a mutex-guarded registry before they are followed. Injected faults and
 * a replaceable sleep let tests steer the calls.
 */
#include "platform/PerfCounters.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clocks.h"
#include "platform/PerfCounterPath.h"
#include "platform/ProcFs.h"
#include "platform/ProcessTable.h"
#include "platform/SystemStat.h"

namespace quorvanta {
namespace platform {

class PdhCounter {
 public:
  PdhCounter(PdhQuery* query, const CounterPath& path) : query(query), path(path) {
    memset(&sample, 0, sizeof(sample));
    // The zeroed status would equal PDH_CSTATUS_VALID_DATA, so it has to be overwritten until a
    // collection stores a real sample.
    sample.CStatus = PDH_CSTATUS_INVALID_DATA;
  }

  // Rates need two samples; the other kinds are read straight from one. The calculation functions
  // branch on this.
  bool isRate() const {
    return path.kind == CounterKind::kProcessorTime || path.kind == CounterKind::kProcessTime;
  }

  PdhQuery* const query;
  const CounterPath path;
  PDH_RAW_COUNTER sample;
  // kProcessTime: the process followed, known by its id and start time, and
  // its <pid>/stat, kept open while it runs.
  long pid = 0;
  // Compared at each collection, because an id alone can be reused by a later process.
  uint64_t pidStartTime = 0;
  std::unique_ptr<ProcFile> processFile;
};

class PdhQuery {
 public:
  // Held by pointer because the handles given out are the addresses of these objects, which must
  // not move when the vector grows.
  std::vector<std::unique_ptr<PdhCounter>> counters;
  // The sources and scratch space of the collections, kept so that a
  // collection opens and allocates next to nothing once the query has run.
  ProcFile statFile{"stat"};
  ProcFile uptimeFile{"uptime"};
  // Shared by all the sources: each text must be parsed before the next read overwrites it.
  std::string buffer;
  SystemStat stat;
  // Process times already read, by process id. They are good for one collection only, and
  // pdhCollectQueryData clears them before the next.
  std::vector<std::pair<long, ProcessCpuTimes>> processTimes;
};

namespace {

// Live handles, so that a stale or foreign handle is refused, not used.
struct Handles {
  // Guards both sets. pdhRemoveCounter and pdhCloseQuery also hold it while they free the objects.
  std::mutex mutex;
  std::set<const PdhQuery*> queries;
  std::set<const PdhCounter*> counters;
};

// Never destroyed: worker threads may use counters while the process exits.
Handles& handles() {
  static Handles* live = new Handles;
  return *live;
}

// Compares the pointer without following it, so a freed handle can be tested. The lock is released
// on return, so the answer holds only while no other thread closes the query.
bool isLiveQuery(const PdhQuery* query) {
  std::lock_guard<std::mutex> lock(handles().mutex);
  return handles().queries.count(query) != 0;
}

bool isLiveCounter(const PdhCounter* counter) {
  std::lock_guard<std::mutex> lock(handles().mutex);
  return handles().counters.count(counter) != 0;
}

// A status of PDH_OK means that no fault is set, whatever successesLeft holds.
struct Fault {
  std::atomic<PDH_STATUS> status;
  std::atomic<unsigned> successesLeft;
};
// Indexed by the value of PdhOperation, which has five enumerators; a new one needs a larger
// array.
Fault faults[5];

// Uses up one of the remaining successes, or returns the fault. With successesLeft at 2, two calls
// get PDH_OK, and the third and later ones get the status until it is cleared.
PDH_STATUS faultOf(PdhOperation operation) {
  Fault& fault = faults[static_cast<int>(operation)];
  PDH_STATUS status = fault.status.load();
  if (status == PDH_OK) return PDH_OK;
  unsigned left = fault.successesLeft.load();
  while (left > 0) {
    // A failed exchange reloads left, so concurrent calls never use up the same success twice or
    // take the count below zero.
    if (fault.successesLeft.compare_exchange_weak(left, left - 1)) return PDH_OK;
  }
  return status;
}

struct SleepSetting {
  std::mutex mutex;
  std::shared_ptr<std::function<void(uint32_t)>> sleep;
};

SleepSetting& sleepSetting() {
  static SleepSetting* setting = new SleepSetting;
  return *setting;
}

bool holdsData(const PDH_RAW_COUNTER& sample) {
  return sample.CStatus == PDH_CSTATUS_VALID_DATA || sample.CStatus == PDH_CSTATUS_NEW_DATA;
}

// Also the starting point of valid samples: the samplers pass the valid status and then fill in
// the fields their kind uses, leaving the others zero.
PDH_RAW_COUNTER emptySample(double now, PDH_STATUS status) {
  PDH_RAW_COUNTER sample;
  memset(&sample, 0, sizeof(sample));
  sample.CStatus = status;
  sample.TimeStamp = now;
  return sample;
}

// One collection's reading of the sources, each read at most once.
class Sources {
 public:
  explicit Sources(PdhQuery* query) : query_(query) {}

  const SystemStat* stat() {
    if (!statRead_) {
      // Set before the attempt, so a failed read is not repeated for the next counter and all
      // counters of the collection see the same outcome.
      statRead_ = true;
      statValid_ =
          query_->statFile.read(&query_->buffer) && parseSystemStat(query_->buffer, &query_->stat);
    }
    return statValid_ ? &query_->stat : nullptr;
  }

  bool uptime(int64_t* millis) {
    if (!uptimeRead_) {
      uptimeRead_ = true;
      uptimeValid_ = query_->uptimeFile.read(&query_->buffer) &&
                     parseUptimeMillis(query_->buffer, &uptimeMillis_);
    }
    *millis = uptimeMillis_;
    return uptimeValid_;
  }

  // The times of the counter's process, read once per collection.
  bool process(const PdhCounter& counter, ProcessCpuTimes* times) {
    // Two counters may follow the same process; the second takes the first one's numbers. A linear
    // search is enough for the processes of one query.
    for (const auto& known : query_->processTimes) {
      if (known.first == counter.pid) {
        *times = known.second;
        return true;
      }
    }
    // The caller must have set processFile. A failed read or parse is not remembered, so another
    // counter of that process tries again.
    if (!counter.processFile->read(&query_->buffer) ||
        !parseProcessCpuTimes(query_->buffer, times)) {
      return false;
    }
    query_->processTimes.emplace_back(counter.pid, *times);
    return true;
  }

 private:
  PdhQuery* query_;
  bool statRead_ = false;
  bool statValid_ = false;
  bool uptimeRead_ = false;
  bool uptimeValid_ = false;
  int64_t uptimeMillis_ = 0;
};

PDH_RAW_COUNTER sampleProcessor(const CounterPath& path, Sources* sources, double now) {
  const SystemStat* stat = sources->stat();
  if (stat == nullptr) return emptySample(now, PDH_CSTATUS_INVALID_DATA);
  // The processor was present when the counter was added, but the list is read anew each time and
  // may have become shorter. The total, -1, passes this test.
  if (path.processor >= static_cast<int>(stat->processors.size())) {
    return emptySample(now, PDH_CSTATUS_NO_INSTANCE);
  }
  const CpuTicks& ticks = path.processor < 0 ? stat->all : stat->processors[path.processor];
  PDH_RAW_COUNTER sample = emptySample(now, PDH_CSTATUS_VALID_DATA);
  sample.FirstValue = static_cast<int64_t>(ticks.busy);
  sample.SecondValue = static_cast<int64_t>(ticks.total);
  sample.InstanceId = path.processor;
  return sample;
}

// Runnable tasks beyond one per processor: 6 running on 4 processors give 2, while 3 running give
// 0 rather than -1.
PDH_RAW_COUNTER sampleQueueLength(Sources* sources, double now) {
  const SystemStat* stat = sources->stat();
  if (stat == nullptr) return emptySample(now, PDH_CSTATUS_INVALID_DATA);
  PDH_RAW_COUNTER sample = emptySample(now, PDH_CSTATUS_VALID_DATA);
  sample.FirstValue =
      std::max<int64_t>(0, stat->procsRunning - static_cast<int64_t>(stat->processors.size()));
  return sample;
}

PDH_RAW_COUNTER sampleUpTime(Sources* sources, double now) {
  int64_t millis = 0;
  if (!sources->uptime(&millis)) return emptySample(now, PDH_CSTATUS_INVALID_DATA);
  PDH_RAW_COUNTER sample = emptySample(now, PDH_CSTATUS_VALID_DATA);
  sample.FirstValue = millis;
  return sample;
}

// The counter keeps following the process it found until that one is gone
// (its id no longer names a process with the same start time).
PDH_RAW_COUNTER sampleProcess(PdhCounter* counter, Sources* sources, double now) {
  ProcessCpuTimes times;
  bool found = counter->processFile && sources->process(*counter, &times) &&
               times.startTime == counter->pidStartTime;
  // Reached on the first collection, after the process has ended, and on every collection while no
  // process matches, so a program started later is picked up then.
  if (!found) {
    long pid = 0;
    found = findProcessByProgramName(counter->path.process, &pid);
    counter->pid = found ? pid : 0;
    // With no match the file becomes null, which makes the next collection skip the reading and
    // search again.
    counter->processFile.reset(found ? new ProcFile(std::to_string(pid) + "/stat") : nullptr);
    // The process may end between the search and this read; the sample then reports no instance.
    found = found && sources->process(*counter, &times);
    counter->pidStartTime = found ? times.startTime : 0;
  }
  if (!found) return emptySample(now, PDH_CSTATUS_NO_INSTANCE);
  PDH_RAW_COUNTER sample = emptySample(now, PDH_CSTATUS_VALID_DATA);
  sample.FirstValue = static_cast<int64_t>(times.ticks);
  // Lets the calculations refuse to take a difference between samples with different process ids.
  sample.InstanceId = counter->pid;
  return sample;
}

PDH_RAW_COUNTER takeSample(PdhCounter* counter, Sources* sources, double now) {
  switch (counter->path.kind) {
    case CounterKind::kProcessorTime: return sampleProcessor(counter->path, sources, now);
    case CounterKind::kQueueLength: return sampleQueueLength(sources, now);
    case CounterKind::kUpTime: return sampleUpTime(sources, now);
    case CounterKind::kProcessTime: return sampleProcess(counter, sources, now);
  }
  // Reached only with a kind outside the enumeration.
  return emptySample(now, PDH_CSTATUS_INVALID_DATA);
}

// The value of a rate from two samples of the same instance; false when
// they cannot give one (no time or no ticks passed between them).
bool rateValue(const PdhCounter& counter, const PDH_RAW_COUNTER& newer,
               const PDH_RAW_COUNTER& older, double* value) {
  double count = static_cast<double>(newer.FirstValue - older.FirstValue);
  if (counter.path.kind == CounterKind::kProcessorTime) {
    // Both counts are ticks, so no clock is needed: 250 busy of 1000 total ticks is 25 percent.
    double base = static_cast<double>(newer.SecondValue - older.SecondValue);
    if (base <= 0) return false;
    *value = std::min(100.0, std::max(0.0, 100.0 * count / base));
    return true;
  }
  // A process has no tick base of its own, so its ticks are set against the time between the
  // samples. At 100 ticks per second, 150 ticks in 2000 ms are 1.5 s of 2 s, or 75 percent. There
  // is no upper limit, since threads on several processors can pass 100.
  double elapsedSeconds = (newer.TimeStamp - older.TimeStamp) / 1000.0;
  if (elapsedSeconds <= 0) return false;
  double busySeconds = count / static_cast<double>(clockTicksPerSecond());
  *value = std::max(0.0, 100.0 * busySeconds / elapsedSeconds);
  return true;
}

double instantValue(const PdhCounter& counter, const PDH_RAW_COUNTER& sample) {
  if (counter.path.kind == CounterKind::kUpTime) {
    return static_cast<double>(sample.FirstValue) / 1000.0;
  }
  return static_cast<double>(sample.FirstValue);
}

// Fills all the number fields from one value, so the format asked for does not matter: 2.5 gives
// 2.5, 3 and 3.
PDH_FMT_COUNTERVALUE formatted(PDH_STATUS status, double value) {
  PDH_FMT_COUNTERVALUE result;
  result.CStatus = status;
  result.doubleValue = value;
  double rounded = std::round(value);
  // The limit lies just below 2^63, beyond which the conversion would be undefined; larger values
  // become 0, whereas longValue is clamped to its range.
  result.largeValue = std::fabs(rounded) < 9.2e18 ? static_cast<int64_t>(rounded) : 0;
  result.longValue = static_cast<int32_t>(
      std::min<double>(INT32_MAX, std::max<double>(INT32_MIN, rounded)));
  return result;
}

}  // namespace

PDH_STATUS pdhLookupPerfNameByIndex(uint32_t index, char* buffer, uint32_t* size) {
  const char* name = counterNameByIndex(index);
  if (name == nullptr || buffer == nullptr || size == nullptr) {
    errno = ENOENT;
    return PDH_INVALID_ARGUMENT;
  }
  // Counts the terminating null, which is copied with the name.
  uint32_t needed = static_cast<uint32_t>(strlen(name) + 1);
  if (*size < needed) {
    *size = needed;
    errno = ERANGE;
    return PDH_INSUFFICIENT_BUFFER;
  }
  memcpy(buffer, name, needed);
  *size = needed;
  return PDH_OK;
}

PDH_STATUS pdhOpenQuery(PDH_HQUERY* query) {
  if (query == nullptr) return PDH_INVALID_ARGUMENT;
  // PDH_OK is zero, so the branch is taken only for a fault.
  if (PDH_STATUS fault = faultOf(PdhOperation::kOpenQuery)) {
    errno = EIO;
    return fault;
  }
  // Owned here until the handle is registered, so an insertion that throws leaks nothing.
  std::unique_ptr<PdhQuery> made(new PdhQuery);
  std::lock_guard<std::mutex> lock(handles().mutex);
  handles().queries.insert(made.get());
  *query = made.release();
  return PDH_OK;
}

PDH_STATUS pdhAddCounter(PDH_HQUERY query, const char* path, PDH_HCOUNTER* counter) {
  if (path == nullptr || counter == nullptr) return PDH_INVALID_ARGUMENT;
  if (!isLiveQuery(query)) return PDH_INVALID_HANDLE;
  if (PDH_STATUS fault = faultOf(PdhOperation::kAddCounter)) return fault;
  CounterPath parsed;
  if (PDH_STATUS status = parseCounterPath(path, &parsed)) return status;
  if (parsed.kind == CounterKind::kProcessorTime && parsed.processor >= processorCount()) {
    return PDH_CSTATUS_NO_INSTANCE;
  }
  // Reached only once all checks have passed, so a refused path leaves the query unchanged.
  query->counters.emplace_back(new PdhCounter(query, parsed));
  PdhCounter* added = query->counters.back().get();
  std::lock_guard<std::mutex> lock(handles().mutex);
  handles().counters.insert(added);
  *counter = added;
  return PDH_OK;
}

PDH_STATUS pdhCollectQueryData(PDH_HQUERY query) {
  if (!isLiveQuery(query)) return PDH_INVALID_HANDLE;
  if (PDH_STATUS fault = faultOf(PdhOperation::kCollect)) return fault;
  if (query->counters.empty()) return PDH_NO_DATA;
  // One time for all samples of the collection, so that counters of a query cover the same
  // interval.
  const double now = counterClockMillis();
  query->processTimes.clear();
  Sources sources(query);
  for (const auto& counter : query->counters) {
    counter->sample = takeSample(counter.get(), &sources, now);
  }
  return PDH_OK;
}

PDH_STATUS pdhGetRawCounterValue(PDH_HCOUNTER counter, PDH_RAW_COUNTER* value) {
  if (value == nullptr) return PDH_INVALID_ARGUMENT;
  if (!isLiveCounter(counter)) return PDH_INVALID_HANDLE;
  if (PDH_STATUS fault = faultOf(PdhOperation::kGetRawValue)) return fault;
  *value = counter->sample;
  return PDH_OK;
}

PDH_STATUS pdhCalculateCounterFromRawValue(PDH_HCOUNTER counter, uint32_t /*format*/,
                                           const PDH_RAW_COUNTER* raw,
                                           const PDH_RAW_COUNTER* previous,
                                           PDH_FMT_COUNTERVALUE* value) {
  if (raw == nullptr || value == nullptr) return PDH_INVALID_ARGUMENT;
  if (!isLiveCounter(counter)) return PDH_INVALID_HANDLE;
  // Starts as PDH_OK unless a fault is set. The branches below change it only on failure, and
  // value is filled in either case.
  PDH_STATUS status = faultOf(PdhOperation::kCalculate);
  double result = 0.0;
  if (status != PDH_OK) {
    // injected
  } else if (!holdsData(*raw)) {
    // Passes on why the sample is empty, such as PDH_CSTATUS_NO_INSTANCE for a process not found.
    status = raw->CStatus;
  } else if (!counter->isRate()) {
    result = instantValue(*counter, *raw);
  } else if (previous == nullptr || !holdsData(*previous) ||
             previous->InstanceId != raw->InstanceId ||
             !rateValue(*counter, *raw, *previous, &result)) {
    status = PDH_CSTATUS_INVALID_DATA;
  }
  *value = formatted(status, status == PDH_OK ? result : 0.0);
  return status;
}

PDH_STATUS pdhComputeCounterStatistics(PDH_HCOUNTER counter, uint32_t format, uint32_t first,
                                       uint32_t count, const PDH_RAW_COUNTER* samples,
                                       PDH_STATISTICS* statistics) {
  if (samples == nullptr || statistics == nullptr || count == 0 || first >= count) {
    return PDH_INVALID_ARGUMENT;
  }
  if (!isLiveCounter(counter)) return PDH_INVALID_HANDLE;
  // Done before the samples are looked at, so the failures below leave a zero count and mean.
  memset(statistics, 0, sizeof(*statistics));
  statistics->dwFormat = format;
  // Maps age to slot, 0 being the oldest. With count 5 and first 3, j = 4 is slot 7, which wraps
  // to 2. One subtraction is enough because first and j are both below count.
  auto at = [&](uint32_t j) -> const PDH_RAW_COUNTER& {
    uint32_t slot = first + j;
    return samples[slot < count ? slot : slot - count];
  };
  const PDH_RAW_COUNTER& newest = at(count - 1);
  if (!holdsData(newest)) return newest.CStatus;

  double mean = 0.0;
  uint32_t used = 0;
  if (!counter->isRate()) {
    double sum = 0.0;
    for (uint32_t j = 0; j < count; ++j) {
      if (!holdsData(at(j))) continue;
      sum += instantValue(*counter, at(j));
      ++used;
    }
    // The newest sample was found to hold data, so used is at least 1.
    mean = sum / used;
  } else {
    // The run of samples of the newest one's instance, back to the oldest.
    uint32_t oldest = count - 1;
    // Stops at the first sample without data or of another instance. Instances 7, 9, 9, 9 give
    // oldest = 1 and used = 3.
    while (oldest > 0 && holdsData(at(oldest - 1)) &&
           at(oldest - 1).InstanceId == newest.InstanceId) {
      --oldest;
    }
    used = count - oldest;
    // Only the two ends enter the rate, which weights each interval by its length.
    if (used < 2 || !rateValue(*counter, newest, at(oldest), &mean)) {
      return PDH_CSTATUS_INVALID_DATA;
    }
  }
  statistics->count = used;
  statistics->mean = formatted(PDH_OK, mean);
  return PDH_OK;
}

PDH_STATUS pdhRemoveCounter(PDH_HCOUNTER counter) {
  std::lock_guard<std::mutex> lock(handles().mutex);
  // Must come before counter is followed: an unknown handle may point to freed memory.
  if (handles().counters.erase(counter) == 0) return PDH_INVALID_HANDLE;
  auto& owned = counter->query->counters;
  owned.erase(std::find_if(owned.begin(), owned.end(),
                           [counter](const std::unique_ptr<PdhCounter>& c) {
                             return c.get() == counter;
                           }));
  return PDH_OK;
}

PDH_STATUS pdhCloseQuery(PDH_HQUERY query) {
  std::lock_guard<std::mutex> lock(handles().mutex);
  if (handles().queries.erase(query) == 0) return PDH_INVALID_HANDLE;
  // The counters die with the query, so their handles have to leave the registry first.
  for (const auto& counter : query->counters) handles().counters.erase(counter.get());
  delete query;
  return PDH_OK;
}

double counterClockMillis() { return static_cast<double>(monotonicMicros()) / 1000.0; }

void counterSleepMillis(uint32_t millis) {
  std::shared_ptr<std::function<void(uint32_t)>> sleep;
  {
    std::lock_guard<std::mutex> lock(sleepSetting().mutex);
    // Copied so that the wait runs without the lock, and so that setCounterSleep can replace the
    // function while it is still running here.
    sleep = sleepSetting().sleep;
  }
  if (sleep) {
    (*sleep)(millis);
    return;
  }
  struct timespec wait = {static_cast<time_t>(millis / 1000),
                          static_cast<long>(millis % 1000) * 1000000L};
  // An interrupted nanosleep writes the remaining time back into wait, so a signal does not
  // shorten the total.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void setCounterSleep(std::function<void(uint32_t)> sleep) {
  std::lock_guard<std::mutex> lock(sleepSetting().mutex);
  sleepSetting().sleep =
      sleep ? std::make_shared<std::function<void(uint32_t)>>(std::move(sleep)) : nullptr;
}

void setPdhFault(PdhOperation operation, PDH_STATUS status, unsigned afterCalls) {
  Fault& fault = faults[static_cast<int>(operation)];
  // Stored before the status, so that a thread that sees the new status also sees its count.
  fault.successesLeft.store(afterCalls);
  fault.status.store(status);
}

void clearPdhFaults() {
  for (Fault& fault : faults) fault.status.store(PDH_OK);
}

}  // namespace platform
}  // namespace quorvanta
