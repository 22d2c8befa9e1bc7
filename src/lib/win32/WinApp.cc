/*
 * Looks up optional system functions in modules that are already loaded, and turns error codes
 * into text. init takes one module at a time and stores each address in a static pointer, which
 * callers must test for null before use. The two text functions do not depend on init; both fall
 * back to a fixed-format message when the system has no text for the code.
 */
#include "lib/win32/WinApp.h"

#include <cstdio>
#include <cstring>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "platform/ErrorText.h"
#include "platform/Modules.h"

namespace quorvanta {

WinApp::GetGuiResourcesFn WinApp::getGuiResourcesFn = nullptr;
WinApp::GetProcessIoCountersFn WinApp::getProcessIoCountersFn = nullptr;
WinApp::GlobalMemoryStatusExFn WinApp::globalMemoryStatusExFn = nullptr;
WinApp::GetPerformanceInfoFn WinApp::getPerformanceInfoFn = nullptr;

namespace {

// The already loaded module, or null after logging that it is not.
platform::ModuleHandle loadedModule(const char* name) {
  platform::ModuleHandle module = platform::getModuleHandle(name);
  if (module == nullptr) QV_LOG_ERROR("Failed to get handle to " << name);
  return module;
}

template <typename Function>
void resolve(platform::ModuleHandle module, const char* name, Function* function) {
  // The target pointer is written only after the lookup succeeds, so a throw leaves it as it was
  // and skips the lookups that init has still to do.
  platform::ProcAddress address = platform::getProcAddress(module, name);
  if (address == nullptr) {
    std::string message = std::string("Failed to resolve symbol ") + name;
    throw SystemException(__FILE__, __LINE__, message.c_str(), 0);
  }
  *function = reinterpret_cast<Function>(address);
}

}  // namespace

void WinApp::init() {
  if (platform::ModuleHandle user = loadedModule("USER32.DLL")) {
    resolve(user, "GetGuiResources", &getGuiResourcesFn);
  }
  if (platform::ModuleHandle kernel = loadedModule("KERNEL32.DLL")) {
    resolve(kernel, "GetProcessIoCounters", &getProcessIoCountersFn);
    resolve(kernel, "GlobalMemoryStatusEx", &globalMemoryStatusExFn);
  }
  if (platform::ModuleHandle psapi = loadedModule("PSAPI.DLL")) {
    resolve(psapi, "GetPerformanceInfo", &getPerformanceInfoFn);
  }
}

std::string getSystemErrorText(uint32_t code) {
  std::string text;
  int error = platform::formatSystemMessage(code, &text);
  if (error == 0) return text;
  char buffer[128];
  // Both numbers are printed in hexadecimal: code 5 with lookup error 317 gives "3. MSG 0x5 -
  // Unable to find message text [0x13d]".
  snprintf(buffer, sizeof(buffer), "3. MSG 0x%x - Unable to find message text [0x%x]", code,
           static_cast<unsigned>(error));
  return buffer;
}

std::string getModuleErrorText(uint32_t code, const char* module) {
  // A module that is not loaded yields the same null handle as no module name, so both cases look
  // in the same place.
  platform::ModuleHandle handle = module != nullptr ? platform::getModuleHandle(module) : nullptr;
  std::string text;
  int error = platform::formatModuleMessage(handle, code, &text);
  if (error == 0) return text;
  char buffer[1024];
  memset(buffer, 0, sizeof(buffer));
  // The bracketed part explains why the lookup failed, not what the code means. snprintf cuts a
  // long system text to fit the buffer and still ends it with a zero.
  snprintf(buffer, sizeof(buffer), "3. MSG 0x%08X - Unable to find message text [%s]", code,
           getSystemErrorText(static_cast<uint32_t>(error)).c_str());
  return buffer;
}

}  // namespace quorvanta
