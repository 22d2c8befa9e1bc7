/*
 * Checks how the status file's path is built from the configured TempFileLocation and appended to
 * the caller's string.
 */
#include "lib/FileUtils.h"

#include <gtest/gtest.h>

#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {
namespace {

const char* const kStatusFile = "last_upgrade_status.txt";

TEST(FileUtilsTest, JoinsTheCacheDirectoryWithItsOwnSeparator) {
  // An unset and an empty location both give the default directory. A location that ends in a
  // separator gets no second one; otherwise the added one suits the path: D:\cache continues with
  // a backslash, while D:\agent/cache and the bare name cache continue with a slash.
  struct Case {
    const char* location;  // null: the key is not set
    const char* path;
  } cases[] = {
      {nullptr, "C:\\Program Files\\quorvanta\\agent\\cache\\last_upgrade_status.txt"},
      {"", "C:\\Program Files\\quorvanta\\agent\\cache\\last_upgrade_status.txt"},
      {"/x/cache", "/x/cache/last_upgrade_status.txt"},
      {"/x/cache/", "/x/cache/last_upgrade_status.txt"},
      {"/", "/last_upgrade_status.txt"},
      {"D:\\cache\\", "D:\\cache\\last_upgrade_status.txt"},
      {"D:\\cache", "D:\\cache\\last_upgrade_status.txt"},
      {"D:\\agent/cache", "D:\\agent/cache/last_upgrade_status.txt"},
      {"cache", "cache/last_upgrade_status.txt"},  // a joined path keeps a separator
  };
  for (const Case& c : cases) {
    // A store for each row, so that no location carries over from the row before.
    ConfigurationFileAccess store("/nonexistent/quorvanta_agentd.xml");
    if (c.location != nullptr) store.setValue("TempFileLocation", c.location, true);
    FileUtils files(store);
    std::string output;
    EXPECT_EQ(c.path, files.getFilePath(kStatusFile, output)) << c.location;
    EXPECT_EQ(c.path, output);
  }
}

TEST(FileUtilsTest, AppendsToTheOutputText) {
  ConfigurationFileAccess store("/nonexistent/quorvanta_agentd.xml");
  store.setValue("TempFileLocation", "/x/cache", true);
  FileUtils files(store);
  std::string output = "path: ";
  std::string& result = files.getFilePath(kStatusFile, output);
  // Compares addresses: the returned reference is the caller's own string, not a copy with equal
  // text.
  EXPECT_EQ(&output, &result);
  EXPECT_EQ("path: /x/cache/last_upgrade_status.txt", output);
}

}  // namespace
}  // namespace quorvanta
