/*
 * Looks up counter names and computes counter values, keeping both in caches. getCounterValue()
 * answers from a recent entry, hands an old one to recompute(), or lets computeFirst() sample a
 * path that has no entry; each computation opens a query of its own and closes it on return. The
 * raw sample kept in the cache links one computation to the next. The private methods expect lock_
 * to be held by the public call, and computeFirst() gives it up for a while, so what it knew about
 * the cache before that may no longer hold.
 */
#include "lib/win32/PerfMonitor.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/win32/WinApp.h"
#include "zthread/Guard.h"

namespace quorvanta {

using namespace platform;

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

const uint32_t kNameBufferSize = 108;

// A read can succeed while the sample's own status says that it carries no data, so computeFirst()
// checks both.
bool holdsData(const PDH_RAW_COUNTER& sample) {
  return sample.CStatus == PDH_CSTATUS_VALID_DATA || sample.CStatus == PDH_CSTATUS_NEW_DATA;
}

// Releases a lock that the caller holds for the scope, and takes it back.
class Unlocked {
 public:
  // The caller's Guard stays in place around this object. Taking the lock back in the destructor,
  // on an exception too, means that the Guard later releases a lock that is really held.
  explicit Unlocked(ZThread::FastMutex& lock) : lock_(lock) { lock_.release(); }
  ~Unlocked() { lock_.acquire(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  ZThread::FastMutex& lock_;
};

// A sample that does not pass holdsData() until a read has filled it.
PDH_RAW_COUNTER noSample() {
  PDH_RAW_COUNTER sample;
  memset(&sample, 0, sizeof(sample));
  sample.CStatus = PDH_CSTATUS_INVALID_DATA;
  return sample;
}

// A query holding one counter, removed and closed at the end of the scope.
class OneCounterQuery {
 public:
  OneCounterQuery() : query_(nullptr), counter_(nullptr) {}
  // The counter goes before the query it belongs to. Null handles cover the early returns, where
  // opening or adding failed.
  ~OneCounterQuery() {
    if (counter_ != nullptr) pdhRemoveCounter(counter_);
    if (query_ != nullptr) pdhCloseQuery(query_);
  }
  OneCounterQuery(const OneCounterQuery&) = delete;
  OneCounterQuery& operator=(const OneCounterQuery&) = delete;

  PDH_STATUS open() { return pdhOpenQuery(&query_); }
  PDH_STATUS add(const std::string& path) { return pdhAddCounter(query_, path.c_str(), &counter_); }
  PDH_STATUS collect() { return pdhCollectQueryData(query_); }
  PDH_STATUS raw(PDH_RAW_COUNTER* sample) { return pdhGetRawCounterValue(counter_, sample); }
  // A null previous asks for a value from this sample alone; a counter that measures a rate needs
  // two.
  PDH_STATUS calculate(const PDH_RAW_COUNTER& sample, const PDH_RAW_COUNTER* previous,
                       PDH_FMT_COUNTERVALUE* value) {
    return pdhCalculateCounterFromRawValue(counter_, PDH_FMT_DOUBLE, &sample, previous, value);
  }

 private:
  PDH_HQUERY query_;
  PDH_HCOUNTER counter_;
};

}  // namespace

std::string pdhStatusText(platform::PDH_STATUS status) {
  return getModuleErrorText(status, "PDH.DLL");
}

PerfMonitor* PerfMonitor::getInstance() {
  // Initialising a local static is thread-safe, and because the object is not destroyed, other
  // static destructors can still use it.
  static PerfMonitor* instance = new PerfMonitor;  // never destroyed
  return instance;
}

PerfMonitor::PerfMonitor() {}

PerfMonitor::~PerfMonitor() {}

std::string PerfMonitor::getCounterName(uint32_t index) {
  Lock guard(lock_);
  QV_LOG_DEBUG("Begin PerfMonitor::getCounterName");
  QV_LOG_DEBUG("Looking for counter with index=" << index);
  // The name is returned as a copy, so the caller holds nothing that clear() could invalidate.
  for (const auto& known : counterNames_) {
    if (known->index == index) {
      QV_LOG_DEBUG("Found counter: " << known->name);
      return known->name;
    }
  }
  try {
    // Joins the cache only after the lookup has succeeded: a failed index leaves no entry and is
    // looked up again by the next request.
    std::unique_ptr<CounterName> entry;
    try {
      entry.reset(new CounterName());
    } catch (const std::bad_alloc& e) {
      QV_LOG_ERROR("std::bad_alloc::what() " << e.what());
      throw MemoryException(__FILE__, __LINE__, "Insufficient memory available.", 0);
    }
    char buffer[kNameBufferSize];
    memset(buffer, 0, sizeof(buffer));
    uint32_t size = kNameBufferSize;
    if (pdhLookupPerfNameByIndex(index, buffer, &size) != PDH_OK) {
      // Read before the logging, which may change errno.
      const int error = errno;
      QV_LOG_ERROR("PdhLookupPerfNameByIndex failed: " << getSystemErrorText(error));
      throw ProcessingException(__FILE__, __LINE__, "", 0);
    }
    entry->index = index;
    entry->name = buffer;
    counterNames_.push_back(std::move(entry));
    QV_LOG_ERROR("End Normal PerfMonitor::getCounterName");
    return counterNames_.back()->name;
  } catch (const Exception& e) {
    QV_LOG_ERROR("Failed to init PerfCollector. Reson: " << e.getMessage());
    throw ProcessingException(__FILE__, __LINE__, "", 0);
  }
}

double PerfMonitor::getCounterValue(const std::string& path) {
  Lock guard(lock_);
  QV_LOG_DEBUG("Begin PerfMonitor::getCounterValue");
  QV_LOG_DEBUG("### Entering getCounterValue");
  double result = 0.0;
  auto found = sampleIndex_.find(path);
  if (found != sampleIndex_.end()) {
    QV_LOG_DEBUG("### previous record found");
    // splice() relinks the node without invalidating iterators, so sampleIndex_ stays correct and
    // found can still be used.
    samples_.splice(samples_.begin(), samples_, found->second);
    CounterData& entry = found->second->second;
    const double now = counterClockMillis();
    QV_LOG_DEBUG("### currentime = " << now << ", previoustime = " << entry.timeMs
                                     << ", diff = " << now - entry.timeMs);
    // A cached answer does not renew timeMs, so frequent requests cannot keep an old value alive:
    // computed at 5000, it is returned at 5900 and 6000 but recomputed at 6001.
    if (now - entry.timeMs <= 1000.0) {
      QV_LOG_DEBUG("### returning result = " << entry.counterValue.doubleValue);
      return entry.counterValue.doubleValue;
    }
    QV_LOG_DEBUG("### previosly collected value is old, recalculate the new value");
    // The pointer into the list stays valid because recompute() keeps the lock throughout, so no
    // other request can evict the entry.
    result = recompute(path, &entry);
  } else {
    QV_LOG_DEBUG("### previous NOT record found");
    result = computeFirst(path);
  }
  QV_LOG_DEBUG("End Normal PerfMonitor::getCounterValue");
  QV_LOG_DEBUG("End Successful PerfMonitor::getCounterValue");
  return result;
}

double PerfMonitor::recompute(const std::string& path, CounterData* entry) {
  OneCounterQuery query;
  // Failures here leave the entry as it was, with its old time, so the next request tries again
  // from the same previous sample.
  if (query.open() != PDH_OK || query.add(path) != PDH_OK || query.collect() != PDH_OK) {
    return 0.0;
  }
  QV_LOG_DEBUG("### new -- newRawData");
  PDH_RAW_COUNTER raw = noSample();
  if (query.raw(&raw) != PDH_OK) {
    QV_LOG_DEBUG("### delete -- newRawData");
    return 0.0;
  }
  QV_LOG_DEBUG("### new -- newCounterValue");
  PDH_FMT_COUNTERVALUE value;
  // The cached raw sample comes from an earlier query on the same path; the value covers the time
  // between the two samples, however long that was.
  PDH_STATUS status = query.calculate(raw, &entry->rawData, &value);
  if (status != PDH_OK) {
    QV_LOG_DEBUG("### delete -- newRawData");
    QV_LOG_DEBUG("### delete -- newCounterValue");
    QV_LOG_ERROR("Can't format counter value.[" << path << "] [" << pdhStatusText(status) << "]");
    // A sample of another instance (the process was started again) can never
    // pair with the cached one: keep it as the next computation's previous.
    if (holdsData(raw) && raw.InstanceId != entry->rawData.InstanceId) entry->rawData = raw;
    return 0.0;
  }
  QV_LOG_DEBUG("### new -- newCounterData");
  // The new sample replaces the old one together with its value and time, and so becomes the start
  // of the next interval.
  CounterData replacement = {counterClockMillis(), raw, value};
  QV_LOG_DEBUG("### delete -- prevCounterData->rawData");
  QV_LOG_DEBUG("### delete -- prevCounterData->counterValue");
  QV_LOG_DEBUG("### erasing old value from map");
  QV_LOG_DEBUG("### delete -- prevCounterData");
  QV_LOG_DEBUG("### insert values in map");
  *entry = replacement;
  return value.doubleValue;
}

double PerfMonitor::computeFirst(const std::string& path) {
  OneCounterQuery query;
  if (query.open() != PDH_OK) return 0.0;
  PDH_STATUS status = query.add(path);
  if (status != PDH_OK) {
    QV_LOG_ERROR("Can't add counter [" << path << "] [" << pdhStatusText(status) << "]");
    // Nothing has been cached at this point, so an unsupported path does not push a usable one out
    // of the cache.
    throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
  }
  status = query.collect();
  if (status != PDH_OK) {
    QV_LOG_ERROR("Can't collect data [" << path << "] [" << pdhStatusText(status) << "]");
    return 0.0;
  }
  QV_LOG_DEBUG("### new -- rawData1");
  PDH_RAW_COUNTER first = noSample();
  status = query.raw(&first);
  if (status != PDH_OK || !holdsData(first)) {
    QV_LOG_DEBUG("### delete -- rawData1");
    QV_LOG_ERROR("Can't get counter value [" << path << "] ["
                                             << pdhStatusText(status != PDH_OK ? status : first.CStatus)
                                             << "]");
    return 0.0;
  }
  QV_LOG_DEBUG("### new -- counterValue");
  // Taken next to the sample, so that the entry's age counts from there.
  const double firstTime = counterClockMillis();
  PDH_FMT_COUNTERVALUE value;
  // Tries with one sample first. PDH_CSTATUS_INVALID_DATA is taken to mean that the counter needs
  // a second one; other counters avoid the wait.
  status = query.calculate(first, nullptr, &value);
  if (status == PDH_CSTATUS_INVALID_DATA) {
    QV_LOG_DEBUG("### Sleeping for 1 second");
    // Declared outside the unlocked block because it is cached after the lock has been taken back.
    PDH_RAW_COUNTER second = noSample();
    {
      // The query is this call's own: other callers go on meanwhile.
      Unlocked unlocked(lock_);
      // Inside this block only local variables are used; touching the caches here would race with
      // other callers.
      counterSleepMillis(1000);
      query.collect();
      QV_LOG_DEBUG("### new -- rawData2");
      query.raw(&second);
      status = query.calculate(second, &first, &value);
    }
    if (status != PDH_OK) {
      QV_LOG_DEBUG("### delete -- rawData1");
      QV_LOG_DEBUG("### delete -- rawData2");
      QV_LOG_DEBUG("### delete -- counterValue");
      QV_LOG_ERROR("Can't format counter value..[" << path << "] [" << pdhStatusText(status) << "]");
      return 0.0;
    }
    QV_LOG_DEBUG("### delete -- rawData1");
    QV_LOG_DEBUG("### new -- newCounterData");
    QV_LOG_DEBUG("### insert values in map");
    // insert() looks the path up again, since another thread may have added it during the wait.
    insert(path, CounterData{counterClockMillis(), second, value});
    return value.doubleValue;
  }
  if (status == PDH_OK) {
    QV_LOG_DEBUG("### insert values in map");
    insert(path, CounterData{firstTime, first, value});
    return value.doubleValue;
  }
  QV_LOG_DEBUG("### delete -- rawData1");
  QV_LOG_DEBUG("### delete -- counterValue");
  QV_LOG_ERROR("Can't format counter value...[" << path << "] [" << pdhStatusText(status) << "]");
  return 0.0;
}

void PerfMonitor::insert(const std::string& path, const CounterData& data) {
  // Without this check, two first requests for one path would leave two list nodes, one of them
  // without an index entry. The later result wins.
  auto found = sampleIndex_.find(path);
  if (found != sampleIndex_.end()) {  // another first request of the path ended meanwhile
    found->second->second = data;
    samples_.splice(samples_.begin(), samples_, found->second);
    return;
  }
  if (samples_.size() >= kMaxCachedPaths) {
    // The index entry goes first because its key is read from the node that is about to be
    // removed.
    sampleIndex_.erase(samples_.back().first);
    samples_.pop_back();
  }
  samples_.emplace_front(path, data);
  sampleIndex_[path] = samples_.begin();
}

// Takes no lock itself. The list and the index must be emptied together, as the index holds
// iterators into the list.
void PerfMonitor::clear() {
  counterNames_.clear();
  samples_.clear();
  sampleIndex_.clear();
}

}  // namespace quorvanta
