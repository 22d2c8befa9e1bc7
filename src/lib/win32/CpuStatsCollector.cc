/*
 * Samples the processor counters into fixed rings and keeps moving averages over them. init()
 * allocates one state block, gets the counter names from PerfMonitor, opens the query and takes a
 * baseline. collect() then turns fresh raw data into one new value per ring and updates the
 * averages, and close() gives the counters and the query back. A null handle marks what is not
 * open, and both sample() and close() rely on that.
 */
#include "lib/win32/CpuStatsCollector.h"

#include <cerrno>
#include <new>
#include <string>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/win32/WinApp.h"
#include "platform/SystemStat.h"

namespace quorvanta {

using namespace platform;

namespace {

[[noreturn]] void failProcessing() { throw ProcessingException(__FILE__, __LINE__, "", 0); }

// The sum of the n samples that end at pos (the newest) walking backwards,
// taken as at most two contiguous spans of the ring.
int64_t sumBackwards(const int32_t* ring, int pos, int n) {
  int64_t sum = 0;
  // With pos 10 and n 60, first is -49: the sum takes slots 851 to 899 (49 samples), then slots 0
  // to 10 (11 samples).
  int first = pos - n + 1;
  if (first < 0) {
    for (int i = kCpuRingSize + first; i < kCpuRingSize; ++i) sum += ring[i];
    first = 0;
  }
  for (int i = first; i <= pos; ++i) sum += ring[i];
  return sum;
}

// Stores the averages of the newest 60, 300 and 900 samples, the newest at
// pos; unfilled slots hold 0.
void updateAverages(const int32_t* ring, int pos, double* averages) {
  // The windows nest, so one running sum serves them: 60 samples, then the 240 before those, then
  // 600 more, which reads 900 slots instead of 1260.
  int64_t sum = 0;
  int taken = 0;
  for (int window = 0; window < 3; ++window) {
    // The samples of this window beyond the previous one's, older than those.
    int end = pos - taken;
    // taken is at most 300 here, so adding the ring size once is enough: for the second window,
    // pos 10 gives -50 and so slot 850.
    if (end < 0) end += kCpuRingSize;
    sum += sumBackwards(ring, end, kCpuWindows[window] - taken);
    taken = kCpuWindows[window];
    // Divides by the full window even while the ring is still filling: 30 samples of 50 give 1500
    // / 60 = 25.
    averages[window] = static_cast<double>(sum) / kCpuWindows[window];
  }
}

// The value as a whole number; 0 when it cannot be computed.
int32_t longValue(PDH_HCOUNTER counter, const PDH_RAW_COUNTER& raw,
                  const PDH_RAW_COUNTER* previous) {
  PDH_FMT_COUNTERVALUE value;
  if (pdhCalculateCounterFromRawValue(counter, PDH_FMT_LONG, &raw, previous, &value) != PDH_OK) {
    return 0;
  }
  return value.longValue;
}

int32_t advance(int32_t pos) { return pos + 1 == kCpuRingSize ? 0 : pos + 1; }

}  // namespace

CpuStatsCollector::CpuStatsCollector() {}

CpuStatsCollector::~CpuStatsCollector() {}

// Not clamped: with 300 processors this returns 300, while state_->cpuCount stops at 256.
int CpuStatsCollector::numberOfCpus() const { return processorCount(); }

void CpuStatsCollector::init() {
  if (state_) return;
  // The empty parentheses zero the block, so handles start null and ring positions at 0. With
  // nothrow, a failed allocation gives a null pointer to test instead of std::bad_alloc.
  state_.reset(new (std::nothrow) CpuStatsState());
  if (!state_) throw MemoryException(__FILE__, __LINE__, "Not enough memory.", 0);
  state_->cpuCount = numberOfCpus();
  if (state_->cpuCount > kMaxTrackedCpus) {
    QV_LOG_DEBUG("Not supported count of CPUs found " << state_->cpuCount << ", allowed "
                                                      << kMaxTrackedCpus);
    state_->cpuCount = kMaxTrackedCpus;
  }
  try {
    addCounters();
  } catch (const Exception& e) {
    QV_LOG_ERROR("Failed to init PerfCollector. Reson: " << e.getMessage());
    failProcessing();
  }
}

void CpuStatsCollector::addCounters() {
  if (pdhOpenQuery(&state_->query) != PDH_OK) {
    // Copied before the logging, which may change errno.
    const int error = errno;
    QV_LOG_ERROR("Call to PdhOpenQuery() failed: " << getSystemErrorText(error));
    failProcessing();
  }
  PerfMonitor* monitor = PerfMonitor::getInstance();
  const std::string processor = "\\" + monitor->getCounterName(238);
  const std::string time = "\\" + monitor->getCounterName(6);
  addCounter(processor + "(_Total)" + time, &state_->records[0].counter);
  for (int k = 0; k < state_->cpuCount; ++k) {
    addCounter(processor + "(" + std::to_string(k) + ")" + time, &state_->records[k + 1].counter);
  }
  // This baseline gives the first collect() a previous sample for each processor record. The queue
  // counter joins the query afterwards because its value is computed without a previous sample.
  collectQuery();
  for (int r = 0; r <= state_->cpuCount; ++r) {
    CpuRecord& record = state_->records[r];
    pdhGetRawCounterValue(record.counter, &record.prevRawData);
  }
  addCounter("\\" + monitor->getCounterName(2) + "\\" + monitor->getCounterName(44),
             &state_->queueCounter);
}

void CpuStatsCollector::addCounter(const std::string& path, PDH_HCOUNTER* counter) {
  PDH_STATUS status = pdhAddCounter(state_->query, path.c_str(), counter);
  // The handle is nulled so that close() does not try to remove a counter that was not added.
  if (status != PDH_OK) {
    *counter = nullptr;
    QV_LOG_ERROR("Unable to add performance counter \"" << path << "\" to query:"
                                                        << pdhStatusText(status));
    failProcessing();
  }
}

void CpuStatsCollector::collectQuery() {
  PDH_STATUS status = pdhCollectQueryData(state_->query);
  if (status != PDH_OK) {
    QV_LOG_ERROR("Call to PdhCollectQueryData() failed: " << pdhStatusText(status));
    failProcessing();
  }
}

void CpuStatsCollector::collect() {
  try {
    sample();
  } catch (const Exception& e) {
    QV_LOG_ERROR("Failed CpuStatsCollector::collect. Reason: " << e.getMessage());
    failProcessing();
  }
}

void CpuStatsCollector::sample() {
  if (!state_ || state_->query == nullptr) {
    throw ProcessingException(__FILE__, __LINE__, "Empty pdh_query", 0);
  }
  collectQuery();
  for (int r = 0; r <= state_->cpuCount; ++r) {
    CpuRecord& record = state_->records[r];
    if (record.counter == nullptr) continue;
    pdhGetRawCounterValue(record.counter, &record.rawData);
    record.ring[record.ringPos] = longValue(record.counter, record.rawData, &record.prevRawData);
    // Each value thus covers the time since the preceding step, not since init().
    record.prevRawData = record.rawData;
    // Must run before ringPos advances, since it expects the position of the newest sample.
    updateAverages(record.ring, record.ringPos, record.averages[0]);
    record.ringPos = advance(record.ringPos);
  }
  if (state_->queueCounter != nullptr) {
    pdhGetRawCounterValue(state_->queueCounter, &state_->queueRawData);
    state_->queueRing[state_->queueRingPos] =
        longValue(state_->queueCounter, state_->queueRawData, nullptr);
    updateAverages(state_->queueRing, state_->queueRingPos, state_->queueAverages);
    state_->queueRingPos = advance(state_->queueRingPos);
  }
}

void CpuStatsCollector::close() {
  if (!state_) return;
  if (state_->queueCounter != nullptr) {
    pdhRemoveCounter(state_->queueCounter);
    state_->queueCounter = nullptr;
  }
  // Walks the whole array, not just the records in use; the unused ones have null handles and are
  // skipped.
  for (CpuRecord& record : state_->records) {
    if (record.counter == nullptr) continue;
    pdhRemoveCounter(record.counter);
    record.counter = nullptr;
    for (auto& kind : record.averages) {
      for (double& average : kind) average = 0.0;
    }
  }
  if (state_->query != nullptr) {
    pdhCloseQuery(state_->query);
    state_->query = nullptr;
  }
}

double CpuStatsCollector::getLoadAvg1() const { return state_ ? state_->queueAverages[0] : 0.0; }
double CpuStatsCollector::getLoadAvg5() const { return state_ ? state_->queueAverages[1] : 0.0; }
double CpuStatsCollector::getLoadAvg15() const { return state_ ? state_->queueAverages[2] : 0.0; }

}  // namespace quorvanta
