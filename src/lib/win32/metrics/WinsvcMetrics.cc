/*
 * Answers a request for one service's state with a single number. execute() opens the service
 * database, resolves the requested name, queries the controller and turns the platform's state
 * code into its position in kStateIndex. Failures after the open become result values, while a
 * missing argument or a failed open other than ENOENT throws.
 */
#include "lib/win32/metrics/WinsvcMetrics.h"

#include <cerrno>
#include <cstdint>

#include "lib/Exception.h"
#include "platform/ServiceController.h"
#include "platform/ServiceDatabase.h"

namespace quorvanta {

namespace {

// The answer's index is the position of the state here.
const int kStateIndex[] = {
    platform::kServiceRunning,         platform::kServicePaused,
    platform::kServiceStartPending,    platform::kServicePausePending,
    platform::kServiceContinuePending, platform::kServiceStopPending,
    platform::kServiceStopped,
};
// Equals the length of kStateIndex, so an eighth state there would answer the same number.
const int64_t kStatusUnreadable = 7;
const int64_t kUnknown = 255;

int64_t indexOf(int state) {
  for (size_t i = 0; i < sizeof kStateIndex / sizeof kStateIndex[0]; ++i) {
    if (kStateIndex[i] == state) return static_cast<int64_t>(i);
  }
  return kUnknown;
}

}  // namespace

ResultInfo* WinsvcMetrics::execute(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Wrong number of agruments.", 0);
  }
  // Further arguments are ignored.
  const std::string& name = command.args_[0];
  platform::ServiceDatabase database;
  const int error = database.openForReading();  // a read creates nothing
  if (error == ENOENT) return new ResultInfo(kUnknown);  // no database: no such service
  if (error != 0) throw ProcessingException(__FILE__, __LINE__, "Failed to open SCM", 0);

  std::string serviceName;
  // The second lookup runs only when the first fails, so the first kind of name wins.
  if (database.findName(name, false, &serviceName) != 0 &&
      database.findName(name, true, &serviceName) != 0) {
    return new ResultInfo(kUnknown);
  }
  int state = 0;
  if (platform::ServiceController(database).queryState(serviceName, &state) != 0) {
    return new ResultInfo(kStatusUnreadable);
  }
  return new ResultInfo(indexOf(state));
}

}  // namespace quorvanta
