#ifndef QUORVANTA_LIB_WIN32_WINAPP_H_
#define QUORVANTA_LIB_WIN32_WINAPP_H_

#include <cstdint>
#include <string>

#include "platform/ProcessCounters.h"
#include "platform/SystemMemory.h"

namespace quorvanta {

// System functions that older systems lack, looked up at run time. Each
// pointer stays null until init finds its function.
class WinApp {
 public:
  typedef uint32_t (*GetGuiResourcesFn)(platform::ProcessHandle process, uint32_t flags);
  typedef bool (*GetProcessIoCountersFn)(platform::ProcessHandle process,
                                         platform::IO_COUNTERS* counters);
  typedef bool (*GlobalMemoryStatusExFn)(platform::MEMORYSTATUSEX* status);
  typedef bool (*GetPerformanceInfoFn)(platform::PERFORMANCE_INFORMATION* info, uint32_t cb);

  static GetGuiResourcesFn getGuiResourcesFn;
  static GetProcessIoCountersFn getProcessIoCountersFn;
  static GlobalMemoryStatusExFn globalMemoryStatusExFn;
  static GetPerformanceInfoFn getPerformanceInfoFn;

  // Fills the pointers from the loaded modules. A module that is not loaded is
  // logged as an error and its pointers stay null; a function missing from a
  // loaded module throws SystemException, keeping the pointers set before it.
  static void init();
};

// The system's message for an error code, or
// "3. MSG 0x<code> - Unable to find message text [0x<error>]".
std::string getSystemErrorText(uint32_t code);

// The message for a code from the named loaded module (null: the program
// itself), or "3. MSG 0x<CODE> - Unable to find message text [<system text>]".
std::string getModuleErrorText(uint32_t code, const char* module);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_WINAPP_H_
