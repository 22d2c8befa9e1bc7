/*
 * Checks the plain records that describe a host: their starting values, the independence of a
 * copy, and the text that dump() logs. dump() takes no logger argument, so a dump test constructs
 * its RecordingLogger first, then dumps, then compares the whole message list. That makes the
 * order and number of lines part of what is checked.
 */
#include <gtest/gtest.h>

#include "quorvanta/InterfaceInfo.h"
#include "RecordingLogger.h"

namespace quorvanta {
namespace {

TEST(HostRecordsTest, NewRecordsStartEmptyAndZero) {
  InterfaceCounters counters;
  // Pointers to members let one loop read all eleven counters through counters.*field. A counter
  // added to the struct is checked only if it is added here too.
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
  // Changing the copy must leave the source's alias at "first", while the untouched name shows
  // that the value was carried over.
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
    // At level 4 the dump must log nothing. The inner block ends this recorder before the next one
    // is constructed.
    RecordingLogger quiet(4);
    interface.dump();
    EXPECT_TRUE(quiet.messages().empty());
  }
  RecordingLogger logger;
  interface.dump();
  // Unset strings still get their line, with empty brackets, so a dump has eleven lines whatever
  // is filled in.
  std::vector<std::string> expected = {
      "###InterfaceInfo###", "name = [eth0]", "assetname = []", "ip = []",
      "mac = [00:1a:2b:3c:4d:5e]", "index = [42]", "description = []",
      "adminStatus = [UP]", "operationalStatus = []", "type = []", "######"};
  EXPECT_EQ(expected, logger.messages());
}

TEST(HostRecordsTest, CpuDump) {
  CpuInfo cpu;
  cpu.name = "Cpu 2";
  // Both fields get "1" so that their two lines, like the index line, show a value; speed stays
  // unset and prints as empty brackets.
  cpu.assetname = cpu.description = "1";
  cpu.index = 1;
  RecordingLogger logger;
  cpu.dump();
  std::vector<std::string> expected = {"###CpuInfo###",     "name = [Cpu 2]",
                                       "assetname = [1]",   "description = [1]",
                                       "index = [1]",       "speed = []",
                                       "######"};
  EXPECT_EQ(expected, logger.messages());
}

TEST(HostRecordsTest, DumpWithoutLoggerDoesNothing) {
  // There is nothing to compare here: the test passes if both dumps return with no logger set.
  LogManager::getInstance()->setLogger(nullptr);
  InterfaceInfo().dump();
  CpuInfo().dump();
}

}  // namespace
}  // namespace quorvanta
