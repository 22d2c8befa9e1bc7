/*
 * Keeps a mean over the most recent samples for each configured performance counter and for the
 * agent's own processor time. init() gathers the definitions through addPerfCounter(), which
 * checks them and replaces entries of the same name, and then adds them to one query. After that,
 * each collect() stores one raw sample per working counter in its ring and recomputes the mean,
 * which the getters look up by name. A counter that cannot be added stays in the list, marked as
 * unavailable.
 */
#include "lib/win32/PerfStatCollector.h"

#include <cerrno>
#include <typeinfo>
#include <vector>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/win32/WinApp.h"

namespace quorvanta {

using namespace platform;

const char PerfStatCollector::kOwnCounterName[] = "QUORVNTA_AGENT_CPU_UTIL";
const char PerfStatCollector::kOwnProcessName[] = "quorvanta_agentd";

namespace {

// Stored as the mean of an unavailable counter, which sets it apart from a real mean of 0.
const double kUnavailableMean = -2.0;

}  // namespace

PerfStatCollector::PerfStatCollector(CounterRegistrar registrar)
    : query_(nullptr), initialised_(false), ownCpuCounter_(true), registrar_(std::move(registrar)) {}

PerfStatCollector::~PerfStatCollector() { closeQuery(); }

void PerfStatCollector::init(const ConfigurationFileAccess& config) {
  // The flag is set at the very end, so init() can be called again after a failure; counters added
  // by the failed attempt are then replaced by name.
  if (initialised_) return;
  // Added before the configured counters, so a configured one with the same name takes its place.
  if (ownCpuCounter_) addOwnCounter();
  std::vector<std::string> values;
  config.getValues("PerfCounter", values);
  // Compares the exact class, so a derived one goes to the other branch. ConfigurationFileAccess
  // itself gives one comma-separated text per counter; the other branch expects a flat list of
  // name, path and interval.
  if (typeid(config) == typeid(ConfigurationFileAccess)) {
    for (const std::string& value : values) addXmlEntry(value);
  } else {
    addTrios(values);
  }
  if (pdhOpenQuery(&query_) != PDH_OK) {
    const int error = errno;
    query_ = nullptr;
    QV_LOG_ERROR("Call to PdhOpenQuery() failed: " << getSystemErrorText(error));
    throw Exception(__FILE__, __LINE__, "", 0);
  }
  addToQuery();
  // Also set when no counter could be added; query_ is then null and collect() does nothing.
  initialised_ = true;
}

void PerfStatCollector::addOwnCounter() {
  PerfMonitor* monitor = PerfMonitor::getInstance();
  PerfCounterCfg own;
  own.name = kOwnCounterName;
  // The result has the form \object(quorvanta_agentd)\counter, with both names looked up by index.
  own.path = "\\" + monitor->getCounterName(230) + "(" + kOwnProcessName + ")\\" +
             monitor->getCounterName(6);
  own.interval = 60;
  addPerfCounter(own);
}

void PerfStatCollector::addXmlEntry(const std::string& entry) {
  const std::string value = trimSpaces(entry);
  const std::string::size_type first = value.find(',');
  if (first == std::string::npos) {
    QV_LOG_WARN("Counter name, value, interval separator , not found in " << value);
    return;
  }
  const std::string name = trimSpaces(value.substr(0, first));
  if (name.empty()) {
    QV_LOG_WARN("Counter name cannot be empty");
    return;
  }
  // Cutting at the first and the last comma lets a path contain commas: "q,\A(b,c)\D,30" gives the
  // name q, the path \A(b,c)\D and the interval 30. A name cannot contain one.
  const std::string::size_type last = value.rfind(',');
  if (last == first) {
    QV_LOG_WARN("PerfCounter requires three parameters separated by comma");
    return;
  }
  const std::string interval = trimSpaces(value.substr(last + 1));
  if (interval.empty()) {
    QV_LOG_WARN("Counter interval cannot be empty");
    return;
  }
  const std::string path = trimSpaces(value.substr(first + 1, last - first - 1));
  if (path.empty()) {
    QV_LOG_WARN("Counter value cannot be empty");
    return;
  }
  QV_LOG_DEBUG("Creating PerfCounterCfg using trio:[" << name << "], [" << path << "], ["
                                                      << interval << "]");
  PerfCounterCfg counter;
  counter.name = name;
  counter.path = path;
  counter.interval = ConfigurationFileAccess::toInt(interval);
  addPerfCounter(counter);
}

void PerfStatCollector::addTrios(const std::vector<std::string>& values) {
  // An incomplete group at the end is ignored: seven values give two counters. Adding to i, rather
  // than subtracting from the unsigned size, keeps an empty list from wrapping around.
  for (size_t i = 0; i + 2 < values.size(); i += 3) {
    PerfCounterCfg counter;
    counter.name = values[i];
    counter.path = values[i + 1];
    counter.interval = ConfigurationFileAccess::toInt(values[i + 2]);
    QV_LOG_DEBUG("Creating PerfCounterCfg using trio:[" << counter.name << "], [" << counter.path
                                                        << "], [" << counter.interval << "]");
    addPerfCounter(counter);
  }
}

void PerfStatCollector::addPerfCounter(const PerfCounterCfg& counter) {
  QV_LOG_DEBUG("Begin PerfStatCollector::addPerfCounter");
  // The interval becomes both the length of the ring and the divisor in sample(), so zero and
  // negative values must stop here.
  if (counter.interval < 1 || counter.interval > kMaxInterval) {
    QV_LOG_WARN("PerfCounter FAILED. [" << counter.name << "] (Interval value out of range)");
    return;
  }
  std::unique_ptr<PerfCounterCfg> record(new PerfCounterCfg);
  record->name = counter.name;
  record->path = counter.path;
  record->interval = counter.interval;
  record->ring.reset(new PDH_RAW_COUNTER[counter.interval]());
  // The new record is complete before the old one goes, so a failed allocation above leaves the
  // existing counter in place. Of several definitions with one name, the last stays.
  for (auto it = counters_.begin(); it != counters_.end();) {
    if ((*it)->name != counter.name) {
      ++it;
      continue;
    }
    QV_LOG_DEBUG("    PerfStatCollector::addPerfCounter delete temp");
    if ((*it)->counter != nullptr) pdhRemoveCounter((*it)->counter);
    it = counters_.erase(it);
  }
  registrar_(counter.name);
  counters_.push_back(std::move(record));
  QV_LOG_INFO("PerfCounter added. [" << counter.name << "] [" << counter.path << "] ["
                                     << counter.interval << "]");
  QV_LOG_DEBUG("End PerfStatCollector::addPerfCounter");
}

void PerfStatCollector::addToQuery() {
  bool anyAdded = false;
  for (auto& counter : counters_) {
    PDH_STATUS status = pdhAddCounter(query_, counter->path.c_str(), &counter->counter);
    if (status == PDH_OK) {
      anyAdded = true;
      continue;
    }
    counter->counter = nullptr;
    // A counter with this interval is passed over by collect(), but find() still returns it, so
    // its name reports -2.0 and not the 0.0 of an unknown name.
    counter->interval = -1;
    counter->mean = kUnavailableMean;
    counter->available = false;
    QV_LOG_ERROR("Failed to add performance counter \"" << counter->path << "\" to query: "
                                                        << pdhStatusText(status));
  }
  // With nothing to sample the query is closed at once; the null query_ then stops collect().
  if (!anyAdded) {
    pdhCloseQuery(query_);
    query_ = nullptr;
  }
}

void PerfStatCollector::collect() {
  if (!initialised_ || query_ == nullptr) return;
  PDH_STATUS status = pdhCollectQueryData(query_);
  // Having no data is not logged as an error; as with the failures below, the counters keep their
  // last means.
  if (status == PDH_NO_DATA) return;
  if (status != PDH_OK) {
    QV_LOG_ERROR("Call to PdhCollectQueryData() failed: " << pdhStatusText(status));
    return;
  }
  for (auto& counter : counters_) {
    if (counter->counter != nullptr && counter->interval > 0) sample(counter.get());
  }
}

void PerfStatCollector::sample(PerfCounterCfg* counter) {
  pdhGetRawCounterValue(counter->counter, &counter->ring[counter->ringIndex]);
  // Moves on to the slot to be written next, which in a full ring holds the oldest sample.
  counter->ringIndex = (counter->ringIndex + 1) % counter->interval;
  // The oldest sample is in slot 0 until the ring is full. With an interval of 3, the fourth
  // sample overwrites slot 0, ringIndex becomes 1, and slot 1 is now the oldest.
  const int32_t first = counter->sampleCount < counter->interval ? 0 : counter->ringIndex;
  // Zero-filled because the mean is read from it for every status other than
  // PDH_CSTATUS_NO_INSTANCE.
  PDH_STATISTICS statistics = {};
  PDH_STATUS status = pdhComputeCounterStatistics(counter->counter, PDH_FMT_DOUBLE, first,
                                                  counter->sampleCount, counter->ring.get(),
                                                  &statistics);
  // A process that is not running has no processor time, not one of 0.
  counter->available = status != PDH_CSTATUS_NO_INSTANCE;
  counter->mean = counter->available ? statistics.mean.doubleValue : kUnavailableMean;
  if (counter->sampleCount < counter->interval) ++counter->sampleCount;
}

const PerfCounterCfg* PerfStatCollector::find(const std::string& name) const {
  for (const auto& counter : counters_) {
    if (counter->name == name) return counter.get();
  }
  return nullptr;
}

double PerfStatCollector::getCounterValue(const std::string& name) const {
  const PerfCounterCfg* counter = find(name);
  return counter != nullptr ? counter->mean : 0.0;
}

bool PerfStatCollector::isCounterAvailable(const std::string& name) const {
  const PerfCounterCfg* counter = find(name);
  // An unknown name counts as available, in line with the 0.0 that getCounterValue() returns for
  // it.
  return counter == nullptr || counter->available;
}

void PerfStatCollector::closeQuery() {
  // initialised_ stays set after closing, so a later init() does not reopen the query. The nulled
  // handles make a second call, such as the destructor's, harmless.
  if (!initialised_) return;
  for (auto& counter : counters_) {
    if (counter->counter != nullptr) pdhRemoveCounter(counter->counter);
    counter->counter = nullptr;
  }
  if (query_ != nullptr) pdhCloseQuery(query_);
  query_ = nullptr;
}

}  // namespace quorvanta
