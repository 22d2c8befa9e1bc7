/*
 * Runs the .conf store through its whole life: loading a fixture file, reading it by string,
 * number and list, overwriting values, and failing to load. Each test builds its own store, so
 * values set in one never reach another. Key lookup ignores case, and numbers are read from the
 * leading digits of the text.
 */
#include "lib/StandardConfigurationFileAccess.h"

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "lib/Exception.h"

namespace quorvanta {
namespace {

using testing_support::dataFile;

typedef std::vector<std::string> Values;

TEST(StandardConfigurationFileAccessTest, ReadsTheDefaultSectionOfTheConfFile) {
  StandardConfigurationFileAccess store(dataFile("agent.conf"));
  ASSERT_TRUE(store.isLoaded());
  EXPECT_EQ(dataFile("agent.conf"), store.getFileName());

  // A key that is present but empty counts as set: EmptyKey gives "" and 0, not the fallbacks,
  // while Missing gives "fallback" and 8042. Only the exact spelling "Server" yields the joined
  // list; "SERVER" yields one address.
  struct Case {
    const char* key;
    const char* string;
    const char* stringOrDefault;
    int intOrDefault;
  } cases[] = {
      {"Server", "10.0.0.1,10.0.0.2", "10.0.0.1,10.0.0.2", 10},
      {"SERVER", "10.0.0.1", "10.0.0.1", 10},
      {"listenport", "9001", "9001", 9001},
      {"EmptyKey", "", "", 0},
      {"DebugLevel", "abc", "abc", 0},
      {"Port", "1234", "1234", 1234},
      {"Missing", "", "fallback", 8042},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.string, store.getString(c.key)) << c.key;
    EXPECT_EQ(c.stringOrDefault, store.getStringOrDefault(c.key, "fallback")) << c.key;
    EXPECT_EQ(c.intOrDefault, store.getIntOrDefault(c.key, "8042")) << c.key;
  }
  EXPECT_EQ(9001, store.getInt("ListenPort"));
  EXPECT_EQ(0, store.getInt("Missing"));

  Values servers;
  EXPECT_TRUE(store.getValues("Server", servers));
  EXPECT_EQ((Values{"10.0.0.1", "10.0.0.2"}), servers);
  // The base's own maps are never filled from the .conf file.
  EXPECT_TRUE(store.getProperties().empty());
  EXPECT_EQ("", store.getProperty("ListenPort").value);
}

TEST(StandardConfigurationFileAccessTest, SetValueSplitsServerLists) {
  StandardConfigurationFileAccess store(dataFile("agent.conf"));
  // The new list replaces the addresses loaded from the file, and its empty pieces are dropped, so
  // reading it back gives "a,b".
  store.setValue("Server", "a,,b,", true);
  Values servers;
  store.getValues("Server", servers);
  EXPECT_EQ((Values{"a", "b"}), servers);
  EXPECT_EQ("a,b", store.getString("Server"));

  // An emptied server list falls back to the default, unlike EmptyKey above.
  store.setValue("Server", "", true);
  EXPECT_EQ("fallback", store.getStringOrDefault("Server", "fallback"));

  // Other keys keep their commas.
  store.setValue("Hostname", "x,y", true);
  EXPECT_EQ("x,y", store.getString("hostname"));
  store.setValue("Flag", "true", true);
  EXPECT_TRUE(store.getBool("Flag"));
}

TEST(StandardConfigurationFileAccessTest, AnUnreadableFileThrows) {
  TempDir dir;
  const std::string path = dir.file("missing.conf");
  ::testing::internal::CaptureStdout();
  try {
    StandardConfigurationFileAccess store(path);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ("Failed to read config file " + path, e.getMessage());
  }
  EXPECT_EQ("Failure in initialize...please provide a config file.\n",
            ::testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace quorvanta
