/*
 * Keeps a process-wide table of named modules, each with a function map and a message map, and
 * answers lookups in it. The table is filled from builtInModules on first use. A handle points at
 * an element of the map itself; std::map does not move its elements on insertion, so adding
 * modules, functions or messages leaves handles valid. Module names are folded to upper case on
 * each access, while function names must match exactly. The table has no lock, so change it only
 * while no other thread is using it.
 */
#include "platform/Modules.h"

#include <cctype>
#include <cerrno>
#include <map>

#include "platform/InterfaceTable.h"
#include "platform/ProcessCounters.h"
#include "platform/SystemMemory.h"

namespace quorvanta {
namespace platform {

// The header only declares this class, so callers hold an opaque pointer and reach the maps
// through the functions below.
class Module {
 public:
  std::map<std::string, ProcAddress> functions;
  std::map<uint32_t, std::string> messages;
};

namespace {

typedef std::map<std::string, Module> ModuleTable;

template <typename Function>
ProcAddress address(Function function) {
  return reinterpret_cast<ProcAddress>(function);
}

ModuleTable builtInModules() {
  ModuleTable modules;
  Module& kernel = modules["KERNEL32.DLL"];
  kernel.functions["GetProcessIoCounters"] = address(&getProcessIoCounters);
  kernel.functions["GlobalMemoryStatusEx"] = address(&globalMemoryStatusEx);
  modules["PSAPI.DLL"].functions["GetPerformanceInfo"] = address(&getPerformanceInfo);
  Module& ipHelper = modules["IPHLPAPI.DLL"];
  // The stored function keeps its own signature, so a caller of GetIfTable has to cast back to
  // bool (*)(std::vector<InterfaceRow>*) before calling it.
  ipHelper.functions["GetIfTable"] = address(&getInterfaceTable);
  ipHelper.functions["GetNumberOfInterfaces"] = address(&getNumberOfInterfaces);

  Module& pdh = modules["PDH.DLL"];
  pdh.messages[0x00000000] = "The counter's data is valid.";
  pdh.messages[0x00000001] = "The counter's data is valid and differs from its last sample.";
  pdh.messages[0x800007D0] = "Counters of other computers cannot be read.";
  pdh.messages[0x800007D1] = "The counter's instance is not present.";
  pdh.messages[0x800007D5] = "No data is available for the counters of the query.";
  pdh.messages[0xC0000BB8] = "The counter's object does not exist on this host.";
  pdh.messages[0xC0000BB9] = "The counter does not exist in its object.";
  pdh.messages[0xC0000BBA] = "The counter's data is not valid.";
  pdh.messages[0xC0000BBC] = "The handle is not a valid counter or query.";
  pdh.messages[0xC0000BBD] = "An argument is missing or not valid.";
  pdh.messages[0xC0000BC0] = "The counter path cannot be parsed.";
  pdh.messages[0xC0000BC2] = "The buffer is too small for the data.";
  return modules;
}

// Never destroyed: worker threads may look up messages while the process exits.
ModuleTable& modules() {
  // A local static is initialised once even when several threads arrive together.
  static ModuleTable* table = new ModuleTable(builtInModules());
  return *table;
}

std::string upperCase(const std::string& name) {
  std::string upper(name);
  // toupper is undefined for negative values other than EOF, which a plain char above 127 can
  // become, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

ModuleHandle getModuleHandle(const std::string& name) {
  // Uses find because operator[] would add an empty module for an unknown name.
  ModuleTable::const_iterator it = modules().find(upperCase(name));
  return it == modules().end() ? nullptr : &it->second;
}

ProcAddress getProcAddress(ModuleHandle module, const std::string& name) {
  if (module == nullptr) return nullptr;
  std::map<std::string, ProcAddress>::const_iterator it = module->functions.find(name);
  return it == module->functions.end() ? nullptr : it->second;
}

int formatModuleMessage(ModuleHandle module, uint32_t code, std::string* text) {
  if (module == nullptr) return ENOMSG;
  std::map<uint32_t, std::string>::const_iterator it = module->messages.find(code);
  if (it == module->messages.end()) return ENOMSG;
  *text = it->second + "\n";
  return 0;
}

void setModuleFunction(const std::string& module, const std::string& name, ProcAddress function) {
  // operator[] adds the module when it is missing, so getModuleHandle finds it from then on;
  // setModuleMessage works the same way.
  modules()[upperCase(module)].functions[name] = function;
}

void removeModuleFunction(const std::string& module, const std::string& name) {
  modules()[upperCase(module)].functions.erase(name);
}

void setModuleMessage(const std::string& module, uint32_t code, const std::string& text) {
  modules()[upperCase(module)].messages[code] = text;
}

void removeModule(const std::string& module) { modules().erase(upperCase(module)); }

// Replaces the contents but keeps the table object that modules() returns. Whatever was set or
// removed since the start is undone.
void restoreModules() { modules() = builtInModules(); }

}  // namespace platform
}  // namespace quorvanta
