/*
 * Answers the size of the swap space from the platform's memory status and refuses the paging
 * rates. size prefers the extended call held in WinApp and turns to the older one when that
 * pointer is null.
 */
#include "lib/win32/metrics/SwapMetrics.h"

#include <cstdint>

#include "lib/Exception.h"
#include "lib/win32/WinApp.h"

namespace quorvanta {

namespace {

// Being noreturn, it lets execute, in and out end without a return statement although they have a
// result type.
[[noreturn]] void unsupported() {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

[[noreturn]] void failToRead() {
  throw ProcessingException(__FILE__, __LINE__, "Failed to read memory status.", 0);
}

}  // namespace

ResultInfo* SwapMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "size") return size(command);
  if (function == "in") return in(command);
  if (function == "out") return out(command);
  unsupported();
}

ResultInfo* SwapMetrics::size(const MetricCommand& command) {
  std::string mode = "free";
  // Index 1 is the mode, so a caller must pass something, even an empty text, at index 0 to reach
  // it.
  if (command.args_.size() > 1 && !command.args_[1].empty()) mode = command.args_[1];

  if (WinApp::globalMemoryStatusExFn != nullptr) {
    platform::MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx requires the structure's size to be set before the call and fails
    // without it.
    status.dwLength = sizeof status;
    // The status is read before the mode is judged, so a failed read is reported even when the
    // mode is also unknown.
    if (!WinApp::globalMemoryStatusExFn(&status)) failToRead();
    if (mode == "total") return new ResultInfo(static_cast<int64_t>(status.ullTotalPageFile));
    if (mode == "free") return new ResultInfo(static_cast<int64_t>(status.ullAvailPageFile));
    throw ProcessingException(__FILE__, __LINE__, "Mode is not supported.", 0);
  }
  platform::MEMORYSTATUS status;
  if (!platform::globalMemoryStatus(&status)) failToRead();
  if (mode == "total") return new ResultInfo(static_cast<int64_t>(status.dwTotalPageFile));
  if (mode == "free") return new ResultInfo(static_cast<int64_t>(status.dwAvailPageFile));
  return new ResultInfo(int64_t{0});
}

ResultInfo* SwapMetrics::in(const MetricCommand&) { unsupported(); }

ResultInfo* SwapMetrics::out(const MetricCommand&) { unsupported(); }

}  // namespace quorvanta
