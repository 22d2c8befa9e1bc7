/*
 * Checks the plain host records: their starting values, the independence of a DiskInfo copy, and
 * the text that the dump methods log. The dump tests put a RecordingLogger in place through
 * ScopedLogger and compare the lines it collected. The last test takes the logger away instead.
 */
#include <gtest/gtest.h>

#include "quorvanta/InterfaceInfo.h"
#include "RecordingLogger.h"

namespace quorvanta {
namespace {

TEST(HostRecordsTest, NewRecordsStartEmptyAndZero) {
  InterfaceCounters counters;
  // Pointers to members let one loop check the counters. A counter added to the struct is covered
  // only once it is listed here too.
  uint32_t InterfaceCounters::*fields[] = {
      &InterfaceCounters::inOctets,     &InterfaceCounters::inDiscards,
      &InterfaceCounters::inErrors,     &InterfaceCounters::inUnknownProtos,
      &InterfaceCounters::inUcastPkts,  &InterfaceCounters::inNUcastPkts,
      &InterfaceCounters::outOctets,    &InterfaceCounters::outDiscards,
      &InterfaceCounters::outErrors,    &InterfaceCounters::outUcastPkts,
      &InterfaceCounters::outNUcastPkts};
  for (auto field : fields) EXPECT_EQ(0u, counters.*field);

  InterfaceInfo interface;
  EXPECT_EQ(0, interface.index);
  EXPECT_TRUE(interface.name.empty() && interface.mac.empty() && interface.type.empty());
  EXPECT_EQ(0, CpuInfo().index);
  EXPECT_EQ(0, HostInfo().upTime);
}

TEST(HostRecordsTest, DiskInfoCopyIsIndependent) {
  DiskInfo source;
  source.name = "C:\\";
  source.alias = "first";
  DiskInfo copy(source);
  // Only the copy is changed, so text shared between the two records would show in source.
  copy.alias = "second";
  EXPECT_EQ("first", source.alias);
  EXPECT_EQ("C:\\", copy.name);
}

TEST(HostRecordsTest, InterfaceDumpWritesElevenLinesAtDebugOnly) {
  InterfaceInfo interface;
  interface.name = "eth0";
  interface.mac = "00:1a:2b:3c:4d:5e";
  interface.index = 42;
  interface.adminStatus = "UP";
  {
    // A logger made with 4 must receive nothing from dump, while the default one below collects
    // the debug lines.
    RecordingLogger quiet(4);
    ScopedLogger scope(&quiet);
    interface.dump();
    EXPECT_TRUE(quiet.lines.empty());
  }
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  interface.dump();
  // Comparing whole vectors fixes the order and number of the lines as well as their text. Fields
  // left unset still get a line, with empty brackets.
  std::vector<std::string> expected = {
      "DEBUG ###InterfaceInfo###",         "DEBUG name = [eth0]",
      "DEBUG assetname = []",              "DEBUG ip = []",
      "DEBUG mac = [00:1a:2b:3c:4d:5e]",   "DEBUG index = [42]",
      "DEBUG description = []",            "DEBUG adminStatus = [UP]",
      "DEBUG operationalStatus = []",      "DEBUG type = []",
      "DEBUG ######"};
  EXPECT_EQ(expected, logger.lines);
}

TEST(HostRecordsTest, CpuDump) {
  CpuInfo cpu;
  cpu.name = "Cpu 2";
  cpu.assetname = cpu.description = "1";
  cpu.index = 1;
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  cpu.dump();
  std::vector<std::string> expected = {
      "DEBUG ###CpuInfo###",   "DEBUG name = [Cpu 2]", "DEBUG assetname = [1]",
      "DEBUG description = [1]", "DEBUG index = [1]",  "DEBUG speed = []",
      "DEBUG ######"};
  EXPECT_EQ(expected, logger.lines);
}

TEST(HostRecordsTest, DumpWithoutLoggerDoesNothing) {
  // There is nothing to compare here: the test passes if dump copes with a null logger and
  // returns.
  LogManager::getInstance()->setLogger(nullptr);
  InterfaceInfo().dump();
  CpuInfo().dump();
}

}  // namespace
}  // namespace quorvanta
