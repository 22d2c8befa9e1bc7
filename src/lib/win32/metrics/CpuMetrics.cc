/*
 * Answers the processor metrics by picking a handler from the command's function name and reading
 * the figures from the shared StatsManager. Omitted arguments fall back to all processors and the
 * one-minute average. Bad arguments and unsupported functions end in exceptions, so a returned
 * result always holds a figure.
 */
#include "lib/win32/metrics/CpuMetrics.h"

#include <cstdint>
#include <sstream>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StatsManager.h"

namespace quorvanta {

namespace {

// Also the value processorNumber gives for unreadable text; util rejects negative numbers it has
// parsed, so a given "-1" never selects all processors.
const int kAllProcessors = -1;
const int kProcessorTime = 0;

// An empty argument counts as a missing one: for util, the arguments "", "" and "avg5" mean all
// processors over avg5.
std::string argumentOr(const MetricCommand& command, size_t index, const char* fallback) {
  if (index < command.args_.size() && !command.args_[index].empty()) return command.args_[index];
  return fallback;
}

// The decimal number the text begins with; -1 when it holds none.
int processorNumber(const std::string& text) {
  // Reading stops at the first character that doesn't fit, so "3abc" gives 3. Text such as "abc",
  // or a number too large for an int, fails and gives -1.
  std::istringstream in(text);
  int number = -1;
  if (!(in >> number)) return -1;
  return number;
}

[[noreturn]] void parameterNotSupported() {
  throw ProcessingException(__FILE__, __LINE__, "Parameter not supported.", 0);
}

[[noreturn]] void notSupported() {
  throw UnsupportedException(__FILE__, __LINE__, "Command not supported.", 0);
}

}  // namespace

ResultInfo* CpuMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "num") return num(command);
  if (function == "util") return util(command);
  if (function == "load") return load(command);
  if (function == "switches") return switches(command);
  if (function == "intr") return intr(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* CpuMetrics::num(const MetricCommand&) {
  return new ResultInfo(static_cast<int64_t>(StatsManager::getInstance()->getNumberOfCpus()));
}

ResultInfo* CpuMetrics::util(const MetricCommand& command) {
  StatsManager* stats = StatsManager::getInstance();
  const std::string processor = argumentOr(command, 0, "all");
  int cpu = kAllProcessors;
  if (processor != "all") {
    cpu = processorNumber(processor);
    // Numbers are zero-based: with 4 processors, 0 to 3 pass and 4 is refused.
    if (cpu < 0 || cpu >= stats->getNumberOfCpus()) {
      QV_LOG_ERROR("Invalid CPU id = " << cpu);
      throw ProcessingException(__FILE__, __LINE__, "Wrong CPU number.", 0);
    }
  }
  // The average is the third argument; the second is not read.
  const std::string average = argumentOr(command, 2, "avg1");
  if (average == "avg1") return new ResultInfo(stats->getCpuUtilAvg1(cpu, kProcessorTime));
  if (average == "avg5") return new ResultInfo(stats->getCpuUtilAvg5(cpu, kProcessorTime));
  if (average == "avg15") return new ResultInfo(stats->getCpuUtilAvg15(cpu, kProcessorTime));
  parameterNotSupported();
}

ResultInfo* CpuMetrics::load(const MetricCommand& command) {
  StatsManager* stats = StatsManager::getInstance();
  const std::string average = argumentOr(command, 0, "avg1");
  if (average == "avg1") return new ResultInfo(stats->getLoadAvg1());
  if (average == "avg5") return new ResultInfo(stats->getLoadAvg5());
  if (average == "avg15") return new ResultInfo(stats->getLoadAvg15());
  parameterNotSupported();
}

// This function and intr are recognised by execute but always throw; notSupported never returns,
// so no result is needed.
ResultInfo* CpuMetrics::switches(const MetricCommand&) { notSupported(); }

ResultInfo* CpuMetrics::intr(const MetricCommand&) { notSupported(); }

}  // namespace quorvanta
