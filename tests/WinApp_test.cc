/*
 * Tests how WinApp::init() fills its static function pointers from the host's modules, and how
 * error codes become text. A module that is not loaded is logged and skipped, whereas a loaded
 * module that lacks a function makes init() throw. The fixture records log lines and resets both
 * the pointers and the module table around each test, because both outlive a test. The error text
 * tests need no fixture.
 */
#include "lib/win32/WinApp.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "RecordingLogger.h"
#include "gtest/gtest.h"
#include "lib/Exception.h"
#include "platform/Modules.h"

namespace quorvanta {
namespace {

// Stands in for the real function. Its signature must fit the pointer's type, because the cast to
// ProcAddress turns off the compiler's check.
uint32_t fakeGuiResources(platform::ProcessHandle, uint32_t) { return 3; }

class WinAppTest : public ::testing::Test {
 protected:
  void SetUp() override { resetPointers(); }
  void TearDown() override {
    platform::restoreModules();
    resetPointers();
  }
  static void resetPointers() {
    WinApp::getGuiResourcesFn = nullptr;
    WinApp::getProcessIoCountersFn = nullptr;
    WinApp::globalMemoryStatusExFn = nullptr;
    WinApp::getPerformanceInfoFn = nullptr;
  }
  // Gives the exception's message, or an empty text when init() returns normally, so a test can
  // compare either outcome with one string.
  std::string initFailure() {
    try {
      WinApp::init();
    } catch (const SystemException& e) {
      return e.getMessage();
    }
    return "";
  }

  // The order matters: installed_ holds the address of logger_, and members are destroyed in
  // reverse, so the logger outlives its user.
  RecordingLogger logger_;
  ScopedLogger installed_{&logger_};
};

TEST_F(WinAppTest, ResolvesWhatThisHostHasAndLogsTheMissingGuiModule) {
  WinApp::init();
  EXPECT_EQ(nullptr, WinApp::getGuiResourcesFn);
  ASSERT_NE(nullptr, WinApp::getProcessIoCountersFn);
  ASSERT_NE(nullptr, WinApp::globalMemoryStatusExFn);
  ASSERT_NE(nullptr, WinApp::getPerformanceInfoFn);
  EXPECT_EQ(std::vector<std::string>{"ERROR Failed to get handle to USER32.DLL"}, logger_.lines());

  platform::MEMORYSTATUSEX status = {};
  // The Windows function of this name requires the caller to fill in dwLength before the call.
  status.dwLength = 64;
  ASSERT_TRUE(WinApp::globalMemoryStatusExFn(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
}

// Removing "kernel32.dll" in lower case works because module names match in any case. The log
// lines also show the order in which init() goes through the modules, and that it continues after
// a missing one.
TEST_F(WinAppTest, ModuleThatIsNotLoadedIsLoggedAndLeavesItsPointersNull) {
  platform::removeModule("PSAPI.DLL");
  platform::removeModule("kernel32.dll");
  WinApp::init();
  EXPECT_EQ(nullptr, WinApp::getProcessIoCountersFn);
  EXPECT_EQ(nullptr, WinApp::globalMemoryStatusExFn);
  EXPECT_EQ(nullptr, WinApp::getPerformanceInfoFn);
  EXPECT_EQ((std::vector<std::string>{"ERROR Failed to get handle to USER32.DLL",
                                      "ERROR Failed to get handle to KERNEL32.DLL",
                                      "ERROR Failed to get handle to PSAPI.DLL"}),
            logger_.lines());
}

// GetProcessIoCounters is resolved first and stays set. The throw at the second function of
// KERNEL32.DLL ends init() before it reaches PSAPI.DLL, so that pointer stays null.
TEST_F(WinAppTest, MissingFunctionThrowsAndKeepsThePointersSetBeforeIt) {
  platform::removeModuleFunction("KERNEL32.DLL", "GlobalMemoryStatusEx");
  EXPECT_EQ("Failed to resolve symbol GlobalMemoryStatusEx", initFailure());
  EXPECT_NE(nullptr, WinApp::getProcessIoCountersFn);
  EXPECT_EQ(nullptr, WinApp::globalMemoryStatusExFn);
  EXPECT_EQ(nullptr, WinApp::getPerformanceInfoFn);
}

TEST_F(WinAppTest, EachMissingFunctionIsNamed) {
  struct Case {
    const char* module;
    const char* function;
  } cases[] = {
      {"USER32.DLL", "GetGuiResources"},
      {"KERNEL32.DLL", "GetProcessIoCounters"},
      {"PSAPI.DLL", "GetPerformanceInfo"},
  };
  for (const Case& c : cases) {
    // Without this, the function removed in the previous pass would still be missing and could be
    // the one named. USER32.DLL is then added again because this host has none; otherwise its case
    // would be logged and not thrown.
    platform::restoreModules();
    platform::setModuleFunction("USER32.DLL", "GetGuiResources",
                                reinterpret_cast<platform::ProcAddress>(&fakeGuiResources));
    platform::removeModuleFunction(c.module, c.function);
    EXPECT_EQ(std::string("Failed to resolve symbol ") + c.function, initFailure());
  }
}

TEST_F(WinAppTest, LoadedGuiModuleFillsItsPointer) {
  platform::setModuleFunction("User32.dll", "GetGuiResources",
                              reinterpret_cast<platform::ProcAddress>(&fakeGuiResources));
  WinApp::init();
  ASSERT_NE(nullptr, WinApp::getGuiResourcesFn);
  EXPECT_EQ(3u, WinApp::getGuiResourcesFn(1, 0));
  EXPECT_TRUE(logger_.lines().empty());
}

TEST(ErrorTextTest, SystemTextOfAKnownCodeEndsWithALineEnd) {
  EXPECT_EQ(std::string(strerror(ENOENT)) + "\n", getSystemErrorText(ENOENT));
}

// The system form prints the code in lower case without padding, so 9999 becomes 0x270f; the
// module form below uses eight upper-case digits.
TEST(ErrorTextTest, SystemCodeWithoutAMessageGivesTheFallback) {
  EXPECT_EQ("3. MSG 0x270f - Unable to find message text [0x16]", getSystemErrorText(9999));
  EXPECT_EQ("3. MSG 0xc0000bba - Unable to find message text [0x16]",
            getSystemErrorText(0xC0000BBA));
}

TEST(ErrorTextTest, ModuleTextComesFromTheModulesTable) {
  EXPECT_EQ("The counter's data is not valid.\n", getModuleErrorText(0xC0000BBA, "PDH.DLL"));
  EXPECT_EQ("The counter's data is not valid.\n", getModuleErrorText(0xC0000BBA, "pdh.dll"));
}

// A code absent from the table, a null module name and a module that is not loaded end in the same
// fallback. Its brackets hold the system text of ENOMSG with its line end, hence the "\n]".
TEST(ErrorTextTest, ModuleCodeWithoutAMessageGivesTheFallback) {
  const std::string expected = "3. MSG 0x00000007 - Unable to find message text [" +
                               std::string(strerror(ENOMSG)) + "\n]";
  EXPECT_EQ(expected, getModuleErrorText(7, "PDH.DLL"));
  EXPECT_EQ(expected, getModuleErrorText(7, nullptr));
  EXPECT_EQ("3. MSG 0xC0000BBA - Unable to find message text [" + std::string(strerror(ENOMSG)) +
                "\n]",
            getModuleErrorText(0xC0000BBA, "NOTLOADED.DLL"));
}

}  // namespace
}  // namespace quorvanta
