/*
 * Exercises the retriever that createDataRetriever builds for Windows, using a COM layer whose
 * steps can be made to fail, a temporary directory and a recording logger. The fixture fills a
 * configuration by hand and points TempFileLocation at its directory, where the upgrade status
 * file is then looked up. COM failures and the computer name are process-wide settings, so a test
 * sets them before the call they should affect and the fixture's destructor puts them back. Much
 * of the behaviour shows only in the log, so the logger has to be in scope before the call that is
 * checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "lib/ConfigurationFileAccess.h"
#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "platform/Com.h"
#include "platform/HostNames.h"
#include "platform/OsVersion.h"
#include "RecordingLogger.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

// The match is on a whole line, level included: "DEBUG Result = SUCCESS" is found where "Result =
// SUCCESS" would not be.
bool logged(const RecordingLogger& logger, const std::string& line) {
  const std::vector<std::string> lines = logger.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DataRetrieverTest : public ::testing::Test {
 protected:
  DataRetrieverTest() : config_(dir_.file("no-such-config.xml")) {
    config_.setValue("TempFileLocation", dir_.path(), true);
  }
  ~DataRetrieverTest() override {
    platform::setComputerName("");
    for (auto step : {platform::ComStep::kInitialize, platform::ComStep::kSecurity,
                      platform::ComStep::kCreateLocator, platform::ComStep::kConnect}) {
      platform::setComFailure(step, platform::kOk);
    }
  }

  // Makes the retriever on a thread of its own, so that COM starts fresh.
  std::unique_ptr<DataRetriever> makeOnNewThread() {
    std::unique_ptr<DataRetriever> retriever;
    // The join comes before the return, so the lambda's references to locals stay valid and the
    // caller gets a finished object, which it then uses on its own thread.
    std::thread([&] { retriever.reset(createDataRetriever(&config_)); }).join();
    return retriever;
  }

  // The retriever reads the file at each query, so a test may rewrite it between two calls on one
  // retriever.
  void writeStatus(const std::string& text) { dir_.write("last_upgrade_status.txt", text); }

  TempDir dir_;
  ConfigurationFileAccess config_;  // no file: filled by hand
};

TEST_F(DataRetrieverTest, FactoryGivesThePlatformWordsAndConnectsBothNamespaces) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  EXPECT_EQ("windows", retriever->getOsType());
  EXPECT_EQ("64", retriever->getArchitecture());
  EXPECT_NE(nullptr, dynamic_cast<WindowsDataRetriever*>(retriever.get()));
  EXPECT_TRUE(logged(logger, "DEBUG Connected to ROOT\\WMI namespace"));
  EXPECT_TRUE(logged(logger, "DEBUG Connected to ROOT\\CIMV2 WMI namespace"));

  // Security is set once per process: a second retriever logs the refusal.
  logger.clear();
  makeOnNewThread();
  EXPECT_TRUE(logged(logger, "DEBUG Failed to initialize security. Error code = 0x80010119"));
  EXPECT_TRUE(logged(logger, "DEBUG Connected to ROOT\\CIMV2 WMI namespace"));
}

TEST_F(DataRetrieverTest, ComFailuresAreLoggedAndIgnored) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  platform::setComFailure(platform::ComStep::kInitialize, static_cast<platform::HResult>(0x80010106u));
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  EXPECT_EQ("windows", retriever->getOsType());
  EXPECT_EQ("64", retriever->getArchitecture());
  // The whole log is compared, so this also shows that no security message follows the failed
  // start. The locator is tried twice, once for each namespace.
  std::vector<std::string> expected = {
      "DEBUG Failed to initialize COM library. Error code = 0x80010106",
      "DEBUG Failed to create IWbemLocator object. Err code = 0x800401f0",
      "DEBUG Failed to create IWbemLocator object. Err code = 0x800401f0"};
  EXPECT_EQ(expected, logger.lines());

  logger.clear();
  // The start has to work again here: while it fails, the locator step fails too and the connect
  // failure is not reached.
  platform::setComFailure(platform::ComStep::kInitialize, platform::kOk);
  platform::setComFailure(platform::ComStep::kConnect, platform::kErrorInvalidNamespace);
  retriever = makeOnNewThread();
  EXPECT_EQ("windows", retriever->getOsType());
  const std::vector<std::string> lines = logger.lines();
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(),
                          "DEBUG Could not connect. Error code = 0x8004100e"));
  EXPECT_FALSE(logged(logger, "DEBUG Connected to ROOT\\WMI namespace"));
}

TEST(WindowsOsNameTest, VersionTable) {
  using platform::OsVersion;
  // Fields not set here keep the defaults of OsVersion. The server names expected for plain 5.2
  // and for server7 show that the default product type is not workstation.
  auto version = [](int platformId, int major, int minor) {
    OsVersion v;
    v.platformId = platformId;
    v.major = major;
    v.minor = minor;
    return v;
  };
  const int nt = platform::kPlatformNt;
  const int nine = platform::kPlatformWin9x;
  OsVersion workstation7 = version(nt, 6, 1);
  workstation7.productType = platform::kProductWorkstation;
  OsVersion server7 = version(nt, 6, 1);
  server7.servicePack = "Service Pack 1";
  // Version 5.2 leads to four names: the R2 flag, a workstation on AMD64 and the home server suite
  // bit each pick their own, and with none of them set it is Windows Server 2003.
  OsVersion r2 = version(nt, 5, 2);
  r2.serverR2 = true;
  OsVersion xp64 = version(nt, 5, 2);
  xp64.productType = platform::kProductWorkstation;
  xp64.processorArchitecture = platform::kArchitectureAmd64;
  OsVersion home = version(nt, 5, 2);
  home.suiteMask = platform::kSuiteHomeServer;
  OsVersion unknownNt = version(nt, 6, 3);
  unknownNt.servicePack = "SP";
  // For this platform the version numbers pick no name: 6.1 is Windows 7 or Server 2008 R2 under
  // NT but unknown here, and the service pack text carries the description.
  OsVersion linux = version(platform::kPlatformOther, 6, 1);
  linux.servicePack = "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)";

  struct Case {
    OsVersion version;
    const char* name;
  } cases[] = {
      {workstation7, "Windows 7  (x64 version)"},
      {server7, "Windows Server 2008 R2 Service Pack 1 (x64 version)"},
      {unknownNt, "Unknown WinNT OS SP (x64 version)"},
      {r2, "Windows Server 2003 R2  (x64 version)"},
      {xp64, "Windows XP Professional x64 Edition  (x64 version)"},
      {home, "Windows Home Server  (x64 version)"},
      {version(nt, 5, 2), "Windows Server 2003  (x64 version)"},
      {version(nt, 4, 0), "Windows NT 4.0  (x64 version)"},
      {version(nt, 5, 1), "Windows XP  (x64 version)"},
      {version(nt, 6, 2), "Windows Server 2012  (x64 version)"},
      {version(nine, 4, 10), "Windows 98  (x64 version)"},
      {version(nine, 4, 90), "Windows ME  (x64 version)"},
      {version(nine, 5, 0), "Unknown Windows OS  (x64 version)"},
      {linux, "Unknown Operating System Debian GNU/Linux 12 (bookworm) (Linux 6.1.0) (x64 version)"},
  };
  // Name, space, service pack and " (x64 version)" are joined as they are, so an empty service
  // pack leaves two spaces, as in "Windows XP  (x64 version)".
  for (const Case& c : cases) EXPECT_EQ(c.name, WindowsDataRetriever::osNameFor(c.version));
}

TEST_F(DataRetrieverTest, OsNameOfThisSystemTakesTheUnknownBranch) {
  dir_.write("root/etc/os-release", "PRETTY_NAME=\"Fixture Linux 1\"\n");
  platform::setSystemRoot(dir_.file("root"));
  WindowsDataRetriever retriever("windows", "64", &config_);
  // The root is put back before getOsName is called, yet the fixture's text must appear: the
  // version is read while the retriever is constructed.
  platform::setSystemRoot("/");
  std::string name = retriever.getOsName();
  EXPECT_EQ(0u, name.find("Unknown Operating System Fixture Linux 1 (")) << name;
  // The suffix is 14 characters long, so finding it at size minus 14 means that the name ends with
  // it.
  EXPECT_EQ(name.size() - 14, name.rfind(" (x64 version)")) << name;
}

TEST(WindowsDataRetrieverTest, ToBstrWidensEachByte) {
  EXPECT_EQ(u"ROOT\\WMI", WindowsDataRetriever::toBstr("ROOT\\WMI"));
  EXPECT_EQ(u"", WindowsDataRetriever::toBstr(""));
  // Byte 0xe9 must become U+00E9: it is widened as an unsigned value, neither sign-extended to
  // 0xFFE9 nor decoded as UTF-8.
  EXPECT_EQ(std::u16string(1, u'\u00e9'), WindowsDataRetriever::toBstr("\xe9"));
}

TEST_F(DataRetrieverTest, LastUpgradeStatusReadsTaggedLines) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  // The value is what follows the tag's colon, with blanks and the carriage return cut from its
  // ends. The colons inside 10:00:00 stay part of it.
  writeStatus("# written by the upgrade\n\nLAST_UPGRADE_TIME: 2024-05-01 10:00:00 \r\n"
              "LAST_UPGRADE_STATUS:   SUCCESS   \n");
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  std::string time = "old time";
  std::string status = "old status";
  EXPECT_TRUE(retriever->getLastUpgradeStatus(time, status));
  EXPECT_EQ("2024-05-01 10:00:00", time);
  EXPECT_EQ("SUCCESS", status);
  EXPECT_TRUE(logged(logger, "DEBUG This is comment, ignoring"));
  EXPECT_TRUE(logged(logger, "DEBUG Found LAST_UPGRADE_TIME at: 0"));
  EXPECT_TRUE(logged(logger, "DEBUG Found LAST_UPGRADE_STATUS at: 0"));
  EXPECT_TRUE(logged(logger, "DEBUG Result = SUCCESS"));

  writeStatus("LAST_UPGRADE_STATUS: FAILED\nLAST_UPGRADE_STATUS: SUCCESS\n");
  EXPECT_TRUE(retriever->getLastUpgradeStatus(time, status));
  EXPECT_EQ("SUCCESS", status);  // a later line wins
}

TEST_F(DataRetrieverTest, LastUpgradeStatusWithoutValues) {
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  std::string time = "t";
  std::string status = "s";

  writeStatus("# only a comment\n\n   \n");
  EXPECT_FALSE(retriever->getLastUpgradeStatus(time, status));
  writeStatus("free text without a tag\n");
  // True means that a line other than a comment or a blank one was met, not that a value was
  // found, so a caller has to preset both strings.
  EXPECT_TRUE(retriever->getLastUpgradeStatus(time, status));
  EXPECT_EQ("t", time);
  EXPECT_EQ("s", status);
}

TEST_F(DataRetrieverTest, LastUpgradeStatusFileMissingOrADirectory) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  std::string time = "t";
  std::string status = "s";
  std::string path = dir_.file("last_upgrade_status.txt");
  EXPECT_FALSE(retriever->getLastUpgradeStatus(time, status));
  EXPECT_TRUE(logged(logger, "DEBUG File does not exist:" + path));

  // A directory exists under the right name but holds no lines to read. The answer is false, as
  // for a missing file, and both outputs keep their values.
  ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  EXPECT_FALSE(retriever->getLastUpgradeStatus(time, status));
  EXPECT_EQ("t", time);
  EXPECT_EQ("s", status);
}

TEST_F(DataRetrieverTest, AgentIpPrefersListenIp) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  // The configured value is returned without a check of its form, and the absence of an interface
  // count in the log shows that no interfaces were listed.
  config_.setValue("ListenIP", "not even an address", true);
  EXPECT_EQ("not even an address", retriever->getAgentIp());
  const std::vector<std::string> lines = logger.lines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Number of Interfaces") != std::string::npos;
  }));
}

TEST_F(DataRetrieverTest, AgentIpSkipsLoopbackAddressesOfTheHostName) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  // The one address found is counted in the log before the loopback filter drops it, which leaves
  // the answer empty.
  platform::setComputerName("localhost");
  EXPECT_EQ("", retriever->getAgentIp());
  EXPECT_TRUE(logged(logger, "DEBUG Number of Interfaces = 1"));

  platform::setComputerName("192.0.2.7");
  EXPECT_EQ("192.0.2.7", retriever->getAgentIp());

  platform::setComputerName("");
  // The result now depends on the machine. An empty answer passes as well, since find then gives
  // npos and not 0.
  EXPECT_NE(0u, retriever->getAgentIp().find("127."));
}

TEST_F(DataRetrieverTest, HostNameRoadListsAddressesOnly) {
  std::unique_ptr<DataRetriever> retriever = makeOnNewThread();
  platform::setComputerName("192.0.2.7");
  std::vector<InterfaceInfo*> interfaces;
  std::string error;
  // With true as the third argument the addresses come from the host name, which says nothing
  // about adapters, so the name stays empty and the index 0.
  EXPECT_TRUE(retriever->getInterfaces(interfaces, error, true));
  ASSERT_EQ(1u, interfaces.size());
  EXPECT_EQ("192.0.2.7", interfaces[0]->ip);
  EXPECT_EQ("", interfaces[0]->name);
  EXPECT_EQ(0, interfaces[0]->index);
  delete interfaces[0];
}

TEST(DataRetrieverInstanceTest, MustBeInstalledBeforeUse) {
  auto expectNotInitialized = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const ProcessingException& e) {
      EXPECT_EQ("Defect:DataRetriever is not initialized.", e.getMessage());
      EXPECT_EQ(0, e.getCode());
    }
  };
  // The instance is never cleared, so only the first run in a process sees none.
  static bool installed = false;
  if (!installed) expectNotInitialized([] { DataRetriever::getInstance(); });
  // Null is refused whether or not an instance is there, so this call stands outside the
  // condition. The next check shows that it installed nothing.
  expectNotInitialized([] { DataRetriever::setInstance(nullptr); });
  if (!installed) expectNotInitialized([] { DataRetriever::getInstance(); });
  installed = true;

  RecordingLogger logger;
  ScopedLogger scope(&logger);
  // The instance is never cleared: these outlive the test.
  static WindowsDataRetriever first("windows", "64", nullptr);
  static WindowsDataRetriever second("windows", "64", nullptr);
  EXPECT_EQ(&first, DataRetriever::setInstance(&first));
  EXPECT_TRUE(logged(logger, "DEBUG Initializing the instance"));
  EXPECT_EQ(&first, DataRetriever::getInstance());
  // An installed instance may be replaced, and the refused null after it leaves the second one in
  // place.
  DataRetriever::setInstance(&second);
  expectNotInitialized([] { DataRetriever::setInstance(nullptr); });
  EXPECT_EQ(&second, DataRetriever::getInstance());
}

}  // namespace
}  // namespace quorvanta
