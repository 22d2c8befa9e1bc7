/*
 * Drives the process-wide holder of the configuration store through creation, refusal, replacement
 * and its two file-name helpers. A store counts as initialized once its file has parsed; until
 * then a further initialize call replaces it, and from then on the call is logged and ignored. The
 * fixture deletes the single instance before and after each test, so that no store passes from one
 * test to the next. Where the holder reports on standard output, the text is captured and in some
 * tests compared.
 */
#include "lib/ConfiguratorObjAccess.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ConfigTestSupport.h"
#include "RecordingLogger.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/StandardConfigurationFileAccess.h"

namespace quorvanta {
namespace {

using testing_support::dataFile;

class ConfiguratorObjAccessTest : public ::testing::Test {
 protected:
  ConfiguratorObjAccessTest() { ConfiguratorObjAccess::deleteInstance(); }
  ~ConfiguratorObjAccessTest() override { ConfiguratorObjAccess::deleteInstance(); }

  // Asks for the instance at each use instead of keeping a reference, because a test may delete
  // the instance midway and the next call then has to reach the new one.
  ConfiguratorObjAccess& holder() { return *ConfiguratorObjAccess::getInstance(); }
};

TEST_F(ConfiguratorObjAccessTest, HoldsNoStoreBeforeInitialize) {
  EXPECT_EQ(&holder(), ConfiguratorObjAccess::getInstance());
  EXPECT_EQ(nullptr, holder().getConfigurationFileAccess());
  EXPECT_FALSE(holder().isInitialized());
}

TEST_F(ConfiguratorObjAccessTest, ReadersNeedALoadedStore) {
  TempDir dir;
  writeFile(dir.file("broken.xml"), "<quorvanta_agentd_config>");
  // The first pass has no store at all, the second has one whose XML lacks its closing tag. Both
  // give the same message, so a caller cannot tell the two apart.
  for (bool withStore : {false, true}) {
    if (withStore) holder().initialize(dir.file("broken.xml"));
    try {
      requireLoadedConfiguration();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ("Cannot access ConfigurationFileAccess or xml is poorly formed.",
                e.getMessage());
    }
  }
  ConfiguratorObjAccess::deleteInstance();
  holder().initialize(dataFile("config_store.xml"));
  EXPECT_EQ(8042, requireLoadedConfiguration().getIntOrDefault("Missing", "8042"));
}

TEST_F(ConfiguratorObjAccessTest, RejectsMissingAndUnknownExtensions) {
  TempDir dir;
  // The extension is matched by case, so .XML is refused. The dot is looked for in the whole path,
  // so conf.d/agent counts as having a wrong extension, not a missing one. The last path passes
  // that check and fails on reading.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"conf/agent.XML", "Invalid config file extension, Only .conf or .xml is accepted - "
                         "conf/agent.XML"},
      {"conf.d/agent", "Invalid config file extension, Only .conf or .xml is accepted - "
                       "conf.d/agent"},
      {"agent", "Config file extension missing, .conf or .xml is expected - agent"},
      {dir.file("missing.conf"), "Failed to read config file " + dir.file("missing.conf")},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    try {
      holder().initialize(c.path);
      ADD_FAILURE() << "no exception for " << c.path;
    } catch (const Exception& e) {
      EXPECT_EQ(c.message, e.getMessage());
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, holder().getConfigurationFileAccess());
    EXPECT_FALSE(holder().isInitialized());
  }
}

TEST_F(ConfiguratorObjAccessTest, MakesTheStoreForTheExtensionOnce) {
  holder().initialize(dataFile("agent.conf"));
  ConfigurationFileAccess* store = holder().getConfigurationFileAccess();
  // The cast gives null for a store of another class, so this checks which kind the .conf
  // extension selected.
  ASSERT_NE(nullptr, dynamic_cast<StandardConfigurationFileAccess*>(store));
  EXPECT_TRUE(holder().isInitialized());
  EXPECT_EQ("agent-one", store->getString("Hostname"));

  RecordingLogger log(5);
  ScopedLogger installed(&log);
  holder().initialize(dataFile("config_store.xml"));
  EXPECT_EQ(store, holder().getConfigurationFileAccess());
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Already initialized, ignoring the request", messageOf(log.lines()[0]));
}

TEST_F(ConfiguratorObjAccessTest, ReplacesAStoreWhoseXmlDidNotLoad) {
  TempDir dir;
  writeFile(dir.file("broken.xml"), "<quorvanta_agentd_config>");
  holder().initialize(dir.file("broken.xml"));
  // Malformed XML does not throw: the store is made and kept, but stays unloaded. An unreadable
  // .conf file, by contrast, throws and leaves no store.
  ASSERT_NE(nullptr, holder().getConfigurationFileAccess());
  EXPECT_FALSE(holder().getConfigurationFileAccess()->isLoaded());
  EXPECT_FALSE(holder().isInitialized());

  holder().initialize(dataFile("config_store.xml"));
  EXPECT_TRUE(holder().isInitialized());
  EXPECT_EQ("9000", holder().getConfigurationFileAccess()->getString("ListenPort"));
}

TEST_F(ConfiguratorObjAccessTest, DerivesTheXmlFileName) {
  // The name is cut at its last dot and .xml put in place of the rest, so a.b.txt gives a.b.xml;
  // the extension itself is not checked. Without a dot the fixed default name is returned,
  // silently for an empty path.
  struct Case {
    const char* path;
    const char* xmlName;
    const char* console;
  } cases[] = {
      {"", "conf\\quorvanta_agentd.xml", ""},
      {"agent", "conf\\quorvanta_agentd.xml",
       "Config file extension missing, .conf or .xml is expected - agent\n"},
      {"/etc/qv/agent.conf", "/etc/qv/agent.xml",
       "name = /etc/qv/agent.conf, prefix = /etc/qv/agent, extention = conf\n"},
      {"a.b.txt", "a.b.xml", "name = a.b.txt, prefix = a.b, extention = txt\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(c.xmlName, holder().getXmlFileName(c.path)) << c.path;
    EXPECT_EQ(c.console, ::testing::internal::GetCapturedStdout()) << c.path;
  }
}

TEST_F(ConfiguratorObjAccessTest, BackupReplacesAnOlderCopyOnlyWhenTheMoveSucceeds) {
  TempDir dir;
  const std::string path = dir.file("agent.conf");
  writeFile(path, "new");
  // The two files differ in content, so reading the .old file afterwards shows which of them
  // survived.
  writeFile(path + ".old", "older");

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(holder().backupFile(path));
  EXPECT_EQ("Backup file exists, removing it\nRemoved backup file\nFile backed up successfully\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ("new", readFile(path + ".old"));

  // Nothing to move: the existing backup stays.
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(holder().backupFile(path));
  EXPECT_EQ("Backup file exists, removing it\nFailed to remove backup file\nError in file back up\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ("new", readFile(path + ".old"));

  // A directory in the backup's place: the file stays where it is.
  const std::string other = dir.file("other.conf");
  writeFile(other, "other");
  std::filesystem::create_directory(other + ".old");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(holder().backupFile(other));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ("other", readFile(other));
  EXPECT_TRUE(std::filesystem::is_directory(other + ".old"));
}

}  // namespace
}  // namespace quorvanta
