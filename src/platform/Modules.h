#ifndef QUORVANTA_PLATFORM_MODULES_H_
#define QUORVANTA_PLATFORM_MODULES_H_

#include <cstdint>
#include <string>

namespace quorvanta {
namespace platform {

// The system's modules ("KERNEL32.DLL", "PDH.DLL", ...) as a table of our own:
// each has functions looked up by name at run time and a message table.
// Built in: "KERNEL32.DLL" (GetProcessIoCounters, GlobalMemoryStatusEx),
// "PSAPI.DLL" (GetPerformanceInfo), "IPHLPAPI.DLL" (GetIfTable,
// GetNumberOfInterfaces) and "PDH.DLL" (messages only). There is no
// "USER32.DLL": a Linux host has no GUI resources.
class Module;
typedef const Module* ModuleHandle;

// A function as the lookup hands it out; cast it to its own type to call it.
typedef void (*ProcAddress)();

// The module of that name (any letter case), or null when it is not loaded.
ModuleHandle getModuleHandle(const std::string& name);

// The module's function of that exact name, or null.
ProcAddress getProcAddress(ModuleHandle module, const std::string& name);

// The module's message for the code, followed by a line end, into text; a
// null module stands for the program itself, which has no messages. Returns 0,
// or ENOMSG when the module has no message for the code.
int formatModuleMessage(ModuleHandle module, uint32_t code, std::string* text);

// Test seams. Each changes the table for the whole process; handles taken
// before removeModule or restoreModules must not be used after it.
void setModuleFunction(const std::string& module, const std::string& name, ProcAddress function);
void removeModuleFunction(const std::string& module, const std::string& name);
void setModuleMessage(const std::string& module, uint32_t code, const std::string& text);
void removeModule(const std::string& module);
void restoreModules();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_MODULES_H_
