/*
 * Checks what the memory and swap metric groups answer, by asking each group for a function with
 * its parameters and comparing the text or the exception that comes back. One test compares the
 * answers with the running system's own meminfo; the others write a small meminfo into a temporary
 * directory and point the proc root at it, so that the expected numbers are exact. The proc root,
 * the modules and the function pointers in WinApp are shared by the whole process, so the fixture
 * sets them up again around each test.
 */
#include "lib/win32/metrics/MemoryMetrics.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "MetricTestSupport.h"
#include "TempDir.h"
#include "lib/win32/WinApp.h"
#include "lib/win32/metrics/SwapMetrics.h"
#include "platform/Modules.h"
#include "platform/ProcFs.h"

namespace quorvanta {
namespace {

// meminfo in bytes, read here on its own.
std::map<std::string, long long> realMemInfo() {
  std::map<std::string, long long> bytes;
  std::ifstream in("/proc/meminfo");
  std::string name;
  long long kib = 0;
  std::string rest;
  while (in >> name >> kib) {
    // Drops the unit at the end of the line; otherwise the next round would take "kB" for a name
    // and stop at the text after it.
    std::getline(in, rest);
    // The name is stored without its colon: "MemTotal: 3 kB" becomes MemTotal = 3072.
    bytes[name.substr(0, name.size() - 1)] = kib * 1024;
  }
  return bytes;
}

std::string memInfo(long long totalKib, long long availableKib, long long swapTotalKib,
                    long long swapFreeKib) {
  // MemFree stays at 1 kB, so an answer taken from it instead of MemAvailable would not match the
  // expected free figures. Buffers and Cached add up to 4096 KiB, or 4194304 bytes.
  std::ostringstream text;
  text << "MemTotal: " << totalKib << " kB\nMemFree: 1 kB\nMemAvailable: " << availableKib
       << " kB\nBuffers: 1024 kB\nCached: 3072 kB\nSwapTotal: " << swapTotalKib
       << " kB\nSwapFree: " << swapFreeKib << " kB\n";
  return text.str();
}

class MemoryGroupsTest : public ::testing::Test {
 protected:
  // The last test takes modules away and clears two WinApp pointers, so the modules are put back
  // first and WinApp is initialised after that.
  void SetUp() override {
    platform::restoreModules();
    WinApp::init();
  }
  void TearDown() override {
    platform::setProcRoot("");
    platform::restoreModules();
    WinApp::init();
  }

  void useMemInfo(const std::string& text) {
    root_.write("meminfo", text);
    platform::setProcRoot(root_.path());
  }

  MemoryMetrics memory_;
  SwapMetrics swap_;
  TempDir root_;
};

TEST_F(MemoryGroupsTest, RealFiguresAgreeWithMeminfo) {
  auto before = realMemInfo();
  EXPECT_EQ(std::to_string(before["MemTotal"]), answer(memory_, "size"));
  EXPECT_EQ(std::to_string(before["MemTotal"]), answer(memory_, "size", {"total"}));
  EXPECT_EQ(std::to_string(before["SwapTotal"]), answer(swap_, "size", {"all", "total"}));
  // These move while the system runs (a loaded machine moves them by tens of
  // MiB between two reads): each answer lies between the readings taken just
  // before and just after it, within 64 MiB.
  const double slack = 64.0 * 1024 * 1024;
  // The figure can rise or fall between the readings, hence the smaller one bounds from below and
  // the larger from above. Readings of 900 and 1000 MiB accept 836 to 1064 MiB.
  const auto expectBetweenReadings =
      [&](const std::function<double(std::map<std::string, long long>&)>& figure,
          const std::function<std::string()>& ask) {
        auto first = realMemInfo();
        const double answered = std::stod(ask());
        auto second = realMemInfo();
        EXPECT_GE(answered, std::min(figure(first), figure(second)) - slack);
        EXPECT_LE(answered, std::max(figure(first), figure(second)) + slack);
      };
  expectBetweenReadings([](std::map<std::string, long long>& m) { return m["MemAvailable"]; },
                        [&] { return answer(memory_, "size", {"free"}); });
  expectBetweenReadings(
      [](std::map<std::string, long long>& m) { return m["Cached"] + m["Buffers"]; },
      [&] { return answer(memory_, "size", {"cached"}); });
  expectBetweenReadings([](std::map<std::string, long long>& m) { return m["SwapFree"]; },
                        [&] { return answer(swap_, "size"); });
}

TEST_F(MemoryGroupsTest, ModesOnAFixedSystem) {
  useMemInfo(memInfo(4194304, 1048576, 2097152, 1572864));  // 4 GiB, 1 GiB available
  struct Case {
    const char* mode;
    const char* value;
  } cases[] = {
      {"", "4294967296"},     {"total", "4294967296"}, {"free", "1073741824"},
      {"used", "3221225472"}, {"pfree", "25.000000"},  {"pused", "75.000000"},
      {"cached", "4194304"},  // Cached + Buffers
  };
  // Used is total minus available: 4294967296 - 1073741824 = 3221225472, which is 75 percent. An
  // empty mode counts as total, just like a missing one.
  for (const Case& c : cases) EXPECT_EQ(c.value, answer(memory_, "size", {c.mode})) << c.mode;
  EXPECT_EQ("4294967296", answer(memory_, "size", {}));

  expectFailure<InvalidArgException>(memory_, "size", {"total", "x"}, "Too many arguments.");
  // Mode names are case-sensitive.
  expectFailure<UnsupportedException>(memory_, "size", {"Total"}, "Command unsupported.");
  expectFailure<UnsupportedException>(memory_, "free", {}, "Command unsupported.");
  EXPECT_EQ("memory", memory_.getName());
}

TEST_F(MemoryGroupsTest, PercentTruncatesTheProductFirst) {
  useMemInfo(memInfo(3, 1, 0, 0));  // 1 KiB of 3: 102400 / 3072
  EXPECT_EQ("33.333333", answer(memory_, "size", {"pfree"}));
  // Used is 2 KiB of 3: 204800 / 3072, rounded at the sixth decimal.
  EXPECT_EQ("66.666667", answer(memory_, "size", {"pused"}));
}

TEST_F(MemoryGroupsTest, NoMemoryIsAnErrorNotNaN) {
  useMemInfo(memInfo(0, 0, 0, 0));
  EXPECT_EQ("0", answer(memory_, "size", {"total"}));
  // A percentage would divide by the zero total, while the plain total above can still be given as
  // 0.
  expectFailure<ProcessingException>(memory_, "size", {"pfree"}, "Total memory size is 0.");
  expectFailure<ProcessingException>(memory_, "size", {"pused"}, "Total memory size is 0.");
}

TEST_F(MemoryGroupsTest, UnreadableMeminfoFails) {
  // The path makes meminfo a directory, so there are no figures to read, and both groups must
  // report that instead of answering 0.
  root_.write("meminfo/not-a-file", "");
  platform::setProcRoot(root_.path());
  expectFailure<ProcessingException>(memory_, "size", {}, "Failed to read memory status.");
  expectFailure<ProcessingException>(swap_, "size", {}, "Failed to read memory status.");
}

TEST_F(MemoryGroupsTest, SwapModesAndDeviceArgument) {
  useMemInfo(memInfo(4194304, 1048576, 2097152, 1572864));
  // Without a mode swap answers the free amount, 1572864 KiB * 1024, where memory answers the
  // total.
  EXPECT_EQ("1610612736", answer(swap_, "size"));
  EXPECT_EQ("1610612736", answer(swap_, "size", {"C:", ""}));  // device not consulted
  EXPECT_EQ("1610612736", answer(swap_, "size", {"/dev/sda2", "free"}));
  EXPECT_EQ("2147483648", answer(swap_, "size", {"all", "total"}));
  expectFailure<ProcessingException>(swap_, "size", {"all", "used"}, "Mode is not supported.");
  for (const char* function : {"in", "out", "pin"}) {
    expectFailure<UnsupportedException>(swap_, function, {}, "Command unsupported.");
  }
  EXPECT_EQ("host_swap", swap_.getName());

  useMemInfo(memInfo(4194304, 1048576, 0, 0));  // no swap configured
  EXPECT_EQ("0", answer(swap_, "size"));
  EXPECT_EQ("0", answer(swap_, "size", {"all", "total"}));
}

TEST_F(MemoryGroupsTest, WithoutTheExtendedFunctionsTheOlderRecordAnswers) {
  useMemInfo(memInfo(4194304, 1048576, 2097152, 1572864));
  platform::removeModuleFunction("KERNEL32.DLL", "GlobalMemoryStatusEx");
  platform::removeModule("PSAPI.DLL");
  WinApp::globalMemoryStatusExFn = nullptr;
  WinApp::getPerformanceInfoFn = nullptr;
  EXPECT_EQ("4294967296", answer(memory_, "size"));
  EXPECT_EQ("25.000000", answer(memory_, "size", {"pfree"}));
  // The older record still gives total and available memory but no cached amount, so the answer is
  // 0 instead of the 4194304 that this meminfo gives otherwise.
  EXPECT_EQ("0", answer(memory_, "size", {"cached"}));
  EXPECT_EQ("2147483648", answer(swap_, "size", {"all", "total"}));
  EXPECT_EQ("0", answer(swap_, "size", {"all", "used"}));  // no error in this form
}

}  // namespace
}  // namespace quorvanta
