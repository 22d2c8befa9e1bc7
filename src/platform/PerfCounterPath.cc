/*
 * Turns a path of the form \object(instance)\counter into a counter kind with its processor number
 * or process name, and maps numeric indexes to the same names. The text is split first; then the
 * object is matched, and under it the counter and the instance, without regard to case. The first
 * check that fails decides the status returned.
 */
#include "platform/PerfCounterPath.h"

#include <strings.h>

#include <cctype>

namespace quorvanta {
namespace platform {

namespace {

const char kProcessor[] = "Processor";
const char kSystem[] = "System";
const char kProcess[] = "Process";
const char kProcessorTime[] = "% Processor Time";
const char kQueueLength[] = "Processor Queue Length";
const char kUpTime[] = "System Up Time";

bool sameName(const std::string& text, const char* name) {
  return strcasecmp(text.c_str(), name) == 0;
}

// "_Total" gives -1; at most nine decimal digits give their number.
bool parseProcessorInstance(const std::string& instance, int* processor) {
  if (sameName(instance, "_Total")) {
    *processor = -1;
    return true;
  }
  // Nine digits are at most 999999999, which fits an int, so the sum below cannot overflow.
  if (instance.empty() || instance.size() > 9) return false;
  int number = 0;
  for (char c : instance) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  *processor = number;
  return true;
}

}  // namespace

PDH_STATUS parseCounterPath(const std::string& path, CounterPath* parsed) {
  // Tested first, since the split below would take the machine name for part of the object.
  if (path.compare(0, 2, "\\\\") == 0) return PDH_CSTATUS_NO_MACHINE;
  std::string::size_type counterStart = path.rfind('\\');
  if (path.empty() || path[0] != '\\' || counterStart == 0) return PDH_CSTATUS_BAD_COUNTERNAME;
  const std::string counter = path.substr(counterStart + 1);
  std::string object = path.substr(1, counterStart - 1);
  std::string instance;
  bool hasInstance = false;
  std::string::size_type open = object.find('(');
  if (open != std::string::npos) {
    if (object.back() != ')') return PDH_CSTATUS_BAD_COUNTERNAME;
    // In "\Processor(0)\% Processor Time" the object is "Processor(0)", 12 characters with the
    // parenthesis at 9, so one character, "0", is taken.
    instance = object.substr(open + 1, object.size() - open - 2);
    object.erase(open);
    hasInstance = true;
  }

  if (sameName(object, kProcessor)) {
    if (!sameName(counter, kProcessorTime)) return PDH_CSTATUS_NO_COUNTER;
    if (!hasInstance || !parseProcessorInstance(instance, &parsed->processor)) {
      return PDH_CSTATUS_NO_INSTANCE;
    }
    parsed->kind = CounterKind::kProcessorTime;
  } else if (sameName(object, kSystem)) {
    if (sameName(counter, kQueueLength)) {
      parsed->kind = CounterKind::kQueueLength;
    } else if (sameName(counter, kUpTime)) {
      parsed->kind = CounterKind::kUpTime;
    } else {
      return PDH_CSTATUS_NO_COUNTER;
    }
    // Empty parentheses count as an instance here. The kind is already written by now, so parsed
    // has meaning only with PDH_OK.
    if (hasInstance) return PDH_CSTATUS_NO_INSTANCE;
  } else if (sameName(object, kProcess)) {
    if (!sameName(counter, kProcessorTime)) return PDH_CSTATUS_NO_COUNTER;
    // Covers both missing and empty parentheses.
    if (instance.empty()) return PDH_CSTATUS_NO_INSTANCE;
    parsed->kind = CounterKind::kProcessTime;
    parsed->process = instance;
  } else {
    return PDH_CSTATUS_NO_OBJECT;
  }
  return PDH_OK;
}

// The names returned are static constants that the caller must not free; an index outside the
// table gives null.
const char* counterNameByIndex(uint32_t index) {
  switch (index) {
    case 2: return kSystem;
    case 6: return kProcessorTime;
    case 44: return kQueueLength;
    case 230: return kProcess;
    case 238: return kProcessor;
    case 674: return kUpTime;
    default: return nullptr;
  }
}

}  // namespace platform
}  // namespace quorvanta
