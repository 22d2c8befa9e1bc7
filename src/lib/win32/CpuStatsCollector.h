#ifndef QUORVANTA_LIB_WIN32_CPUSTATSCOLLECTOR_H_
#define QUORVANTA_LIB_WIN32_CPUSTATSCOLLECTOR_H_

#include <cstdint>
#include <memory>

#include "platform/PerfCounters.h"

namespace quorvanta {

// Samples kept per counter, and the windows averaged over them: with one
// sampling step a second, 1, 5 and 15 minutes.
const int kCpuRingSize = 900;
const int kCpuWindows[3] = {60, 300, 900};
const int kMaxTrackedCpus = 256;

// One processor counter (or the total): its raw samples, its ring of values
// in whole percent and the averages of the value kinds 0 .. 3 over the three
// windows. Only kind 0, the processor time, is filled.
struct CpuRecord {
  platform::PDH_HCOUNTER counter;  // null when unused or removed
  platform::PDH_RAW_COUNTER rawData;
  platform::PDH_RAW_COUNTER prevRawData;
  double averages[4][3];  // [value kind][window]
  int32_t ring[kCpuRingSize];
  int32_t ringPos;  // the slot the next sample fills
};

// The collector's whole state, one zero-filled block. Record 0 is the total,
// record k + 1 processor k.
struct CpuStatsState {
  CpuRecord records[kMaxTrackedCpus + 1];
  int32_t cpuCount;  // records 0 .. cpuCount are in use
  double queueAverages[3];
  int32_t queueRing[kCpuRingSize];
  int32_t queueRingPos;
  platform::PDH_HQUERY query;
  platform::PDH_RAW_COUNTER queueRawData;
  platform::PDH_HCOUNTER queueCounter;
};

// Processor time of the total and of each processor, and the processor queue
// length, sampled through one query, with moving averages over the newest 60,
// 300 and 900 samples. No lock of its own: the statistics manager serialises
// every call.
class CpuStatsCollector {
 public:
  CpuStatsCollector();
  // Releases the state; the owner calls close() first.
  virtual ~CpuStatsCollector();

  // Opens the query, adds every counter and takes the first sample; does
  // nothing once the state exists (also after a failure: discard the
  // collector then). MemoryException "Not enough memory." when the state
  // cannot be allocated, ProcessingException (empty message) otherwise.
  void init();

  // One sampling step; ProcessingException (empty message) on a failure.
  void collect();

  // Removes every counter and closes the query; sampling then fails.
  void close();

  int numberOfCpus() const;
  double getLoadAvg1() const;
  double getLoadAvg5() const;
  double getLoadAvg15() const;

  // Null before init().
  const CpuStatsState* getState() const { return state_.get(); }

 private:
  CpuStatsCollector(const CpuStatsCollector&) = delete;
  CpuStatsCollector& operator=(const CpuStatsCollector&) = delete;

  void addCounters();
  void addCounter(const std::string& path, platform::PDH_HCOUNTER* counter);
  void collectQuery();
  void sample();

  std::unique_ptr<CpuStatsState> state_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_CPUSTATSCOLLECTOR_H_
