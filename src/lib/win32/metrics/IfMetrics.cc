/*
 * Answers traffic counters of a network interface by summing the records that the DataRetriever
 * delivers for its name. in(), out() and total() differ only in the Direction they hand to
 * counterOf(), which checks the arguments, reads and sums the counters, lets pickMode() choose an
 * inbound and outbound pair, and reduces that pair to one value. Nothing is kept between requests.
 */
#include "lib/win32/metrics/IfMetrics.h"

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"

namespace quorvanta {

namespace {

enum class Direction { kIn, kOut, kTotal };

// The records a retriever delivers, deleted with the list.
struct CounterList {
  std::vector<InterfaceCounters*> records;
  // Runs also when readCounters() throws, so records delivered before a failure are freed.
  ~CounterList() {
    for (InterfaceCounters* record : records) delete record;
  }
};

// Adds every counter of the record to the sum, wrapping at 2^32.
void accumulate(InterfaceCounters& sum, const InterfaceCounters& record) {
  sum.inOctets += record.inOctets;
  sum.inDiscards += record.inDiscards;
  sum.inErrors += record.inErrors;
  sum.inUnknownProtos += record.inUnknownProtos;
  sum.inUcastPkts += record.inUcastPkts;
  sum.inNUcastPkts += record.inNUcastPkts;
  sum.outOctets += record.outOctets;
  sum.outDiscards += record.outDiscards;
  sum.outErrors += record.outErrors;
  sum.outUcastPkts += record.outUcastPkts;
  sum.outNUcastPkts += record.outNUcastPkts;
}

// Fetches all records for the name and adds them into one. The list owns the records, so only the
// sum leaves this function.
InterfaceCounters readCounters(const std::string& name) {
  CounterList list;
  std::string error;
  if (!DataRetriever::getInstance()->getNetworkInterfaceStatistics(list.records, name, error)) {
    // The retriever's own text goes to the log only; the exception carries a fixed message.
    QV_LOG_ERROR("getNetworkInterfaceStatistics failed: " << error);
    throw ProcessingException(__FILE__, __LINE__, "getNetworkInterfaceStatistics failed.", 0);
  }
  InterfaceCounters sum;
  for (const InterfaceCounters* record : list.records) accumulate(sum, *record);
  return sum;
}

// The inbound and outbound counters of the mode; false for an unknown mode.
bool pickMode(const InterfaceCounters& c, const std::string& mode, uint32_t& in, uint32_t& out) {
  // Modes compare exactly, so "Bytes" is unknown. In that case neither output is written.
  if (mode == "bytes") {
    in = c.inOctets;
    out = c.outOctets;
  } else if (mode == "packets") {
    in = c.inNUcastPkts;
    out = c.outNUcastPkts;
  } else if (mode == "errors") {
    in = c.inErrors;
    out = c.outErrors;
  } else if (mode == "dropped") {
    in = c.inDiscards;
    out = c.outDiscards;
  } else {
    return false;
  }
  return true;
}

ResultInfo* counterOf(const MetricCommand& command, Direction direction) {
  const std::vector<std::string>& args = command.args_;
  if (args.empty() || args[0].empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  // An empty second argument counts as absent and also means "bytes".
  const std::string mode = args.size() > 1 && !args[1].empty() ? args[1] : "bytes";
  const InterfaceCounters sum = readCounters(args[0]);
  uint32_t in = 0;
  uint32_t out = 0;
  // The mode is checked only after the counters are read, so when both fail the read error is the
  // one reported.
  if (!pickMode(sum, mode, in, out)) {
    throw ProcessingException(__FILE__, __LINE__, "Mode is not defined.", 0);
  }
  // The total wraps like the sums: 4294967295 in and 2 out give 1.
  const uint32_t value = direction == Direction::kIn    ? in
                         : direction == Direction::kOut ? out
                                                        : static_cast<uint32_t>(in + out);
  // Widened from unsigned 32 bits, so a counter above 2147483647 does not turn negative.
  return new ResultInfo(static_cast<int64_t>(value));
}

}  // namespace

ResultInfo* IfMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "in") return in(command);
  if (function == "out") return out(command);
  if (function == "total") return total(command);
  if (function == "collisions") return collisions(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* IfMetrics::in(const MetricCommand& command) {
  return counterOf(command, Direction::kIn);
}

ResultInfo* IfMetrics::out(const MetricCommand& command) {
  return counterOf(command, Direction::kOut);
}

ResultInfo* IfMetrics::total(const MetricCommand& command) {
  return counterOf(command, Direction::kTotal);
}

// Throws without looking at the arguments, so a missing interface name is not reported here.
ResultInfo* IfMetrics::collisions(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
