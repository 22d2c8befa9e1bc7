/*
 * Checks the section-and-key store behind the .conf format: parsing, lookup, replacement, saving
 * through links, and expansion of tags. Most tests share a fixture whose store is opened on
 * DEFAULT_SECTION and read through two helpers, one for the whole list of a key and one for a
 * single value. Values are kept as text and their tags expanded on reading, so a read can differ
 * from what was set. The tests that involve another user need root and are skipped without it.
 */
#include "lib/Configurator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ConfigTestSupport.h"
#include "OtherUser.h"
#include "RecordingLogger.h"
#include "SwappedDirectory.h"

namespace quorvanta {
namespace {

using testing_support::dataFile;

typedef std::vector<std::string> Values;

class ConfiguratorTest : public ::testing::Test {
 protected:
  ConfiguratorTest() : store_(DEFAULT_SECTION) {}

  // getValues reports whether the section is known, so a key without values in a known section
  // gives true and an empty list.
  Values values(const std::string& key) {
    Values result;
    EXPECT_TRUE(store_.getValues(key, result, DEFAULT_SECTION));
    return result;
  }

  // Needs no check of the result, because getValue leaves its output alone when it finds nothing
  // and the marker then comes back.
  std::string value(const std::string& key) {
    std::string result = "<not found>";
    store_.getValue(key, result, DEFAULT_SECTION);
    return result;
  }

  Configurator store_;
};

TEST_F(ConfiguratorTest, ParsesTheConfFile) {
  ASSERT_TRUE(store_.load(dataFile("agent.conf")));
  // Keys match in either case, but a blank at the end belongs to the key: "Trailing " has a value
  // and "Trailing" has none. A comma at the end adds an empty value, while the command in a
  // UserParameter keeps its own commas.
  struct Case {
    const char* key;
    Values values;
  } cases[] = {
      {"Server", {"10.0.0.1", "10.0.0.2"}},
      {"listenport", {"9001"}},
      {"EmptyKey", {""}},
      {"Trailing ", {"kept"}},
      {"Trailing", {}},
      {"ThreeWords", {"a", "b", "c"}},
      {"EndsWithComma", {"a", ""}},
      {"UserParameter", {"echo_test", "echo a,b,c", "redirect", "cmd > out 2>&1"}},
      {"PerfCounter", {"cpu", "\\Processor(_Total)\\% Processor Time", "60"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.values, values(c.key)) << c.key;

  std::vector<ConfigEntry> entries;
  ASSERT_TRUE(store_.getAllEntries(entries));
  EXPECT_EQ(22u, entries.size());
  for (const ConfigEntry& entry : entries) {
    EXPECT_EQ("MAIN", entry.section);
    EXPECT_NE('[', entry.key[0]);
  }
}

TEST_F(ConfiguratorTest, LoadReplacesTheWholeStoreAndFailuresKeepIt) {
  TempDir dir;
  writeFile(dir.file("a.conf"), "First=1\n");
  writeFile(dir.file("b.conf"), "Second=2\r\n");
  std::filesystem::create_directory(dir.file("dir.conf"));

  ASSERT_TRUE(store_.load(dir.file("a.conf")));
  ASSERT_TRUE(store_.load(dir.file("b.conf")));
  EXPECT_EQ("<not found>", value("First"));
  EXPECT_EQ("2", value("Second"));
  EXPECT_FALSE(store_.load(dir.file("missing.conf")));
  EXPECT_FALSE(store_.load(dir.file("dir.conf")));
  EXPECT_EQ("2", value("Second"));
}

TEST_F(ConfiguratorTest, GetValueFallsBackToTheDefaultForm) {
  // A key without its own value is answered from the same key with _Default added, so port finds
  // 1234. With two values for Host, getValue gives the first.
  store_.setValue("Port_Default", "1234", DEFAULT_SECTION, false);
  store_.setValue("Host", "h1", DEFAULT_SECTION, false);
  store_.setValue("Host", "h2", DEFAULT_SECTION, false);
  EXPECT_EQ("1234", value("port"));
  EXPECT_EQ("h1", value("HOST"));

  std::string out = "unchanged";
  EXPECT_FALSE(store_.getValue("Host", out, "NoSuchSection"));
  EXPECT_FALSE(store_.getValue("Missing", out, DEFAULT_SECTION));
  EXPECT_EQ("unchanged", out);

  Values none;
  // Unlike getValue, getValues empties its output even when the section is unknown.
  none.push_back("stale");
  EXPECT_FALSE(store_.getValues("Host", none, "NoSuchSection"));
  EXPECT_TRUE(none.empty());
}

TEST_F(ConfiguratorTest, RemovesAndReplacesEntries) {
  store_.setValues("Key", {"1", "2", "3"}, DEFAULT_SECTION, false);
  EXPECT_EQ(3u, store_.removeKey("key", DEFAULT_SECTION));
  EXPECT_EQ(0u, store_.removeKey("key", "NoSuchSection"));

  // With true, a later entry replaces the one of the same key and section: k in s ends as 2, while
  // k in t keeps 3. With false, as below, values add up.
  store_.setEntries({{"k", "1", "s"}, {"k", "2", "s"}, {"k", "3", "t"}}, true);
  Values result;
  store_.getValues("K", result, "S");
  EXPECT_EQ(Values{"2"}, result);

  store_.setEntriesInSection({{"k", "a", "ignored"}, {"k", "b", "ignored"}}, DEFAULT_SECTION,
                             false);
  EXPECT_EQ((Values{"a", "b"}), values("k"));

  std::vector<ConfigEntry> entries;
  store_.getEntries(entries, "t");
  ASSERT_EQ(1u, entries.size());
  // Keys and sections are held in upper case, so k and t come back as K and T.
  EXPECT_EQ("K", entries[0].key);
  EXPECT_EQ("3", entries[0].value);
  EXPECT_EQ("T", entries[0].section);
}

TEST_F(ConfiguratorTest, WritesSectionsAndReadsTheWrittenFileBack) {
  Configurator written("Other");
  written.setValues("k", {"v1", "<func>x</func>"}, "s", false);
  std::ostringstream out;
  written.write(out);
  // Tags are written as stored, not expanded, so a saved file keeps them for the next reader. The
  // section Other, which has no entries, gets no header.
  EXPECT_EQ("[S]\nK = v1\nK = <func>x</func>\n\n", out.str());

  TempDir dir;
  ASSERT_TRUE(written.save(dir.file("saved.conf")));
  EXPECT_EQ(out.str(), readFile(dir.file("saved.conf")));
  ASSERT_TRUE(store_.load(dir.file("saved.conf")));
  // Loading neither trims blanks nor follows the [S] header: the line K = v1 becomes key "K " with
  // value " v1" in the default section. The func tag is expanded on this read, and its unknown
  // name x stands for itself.
  EXPECT_EQ((Values{" v1", " x"}), values("K "));
}

TEST_F(ConfiguratorTest, SaveIntoADirectoryFailsAndKeepsIt) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("agent.conf"));
  store_.setValue("k", "v", DEFAULT_SECTION, false);
  EXPECT_FALSE(store_.save(dir.file("agent.conf")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("agent.conf")));
  EXPECT_EQ(1u, dir.list().size());
}

// Gives an empty text, not an exception, when path is no link, so a save that replaced the link
// shows up as a mismatch.
std::string linkText(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::read_symlink(path, ignored).string();
}

// The .conf file is saved as the XML configuration is: a link at its name or
// on the way is followed when root owns it, or when its owner owns what it
// leads to (a deploy user's "current" release); the file there is replaced
// and the link stays. Another user's link into a directory of root's is
// refused by name, and nothing there changes.
TEST_F(ConfiguratorTest, SaveFollowsOnlyLinksOfTheRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  dir.write("root/agent.conf", "root's\n");
  dir.write("theirs/release/agent.conf", "theirs\n");
  for (const char* owned : {"theirs", "theirs/release", "theirs/release/agent.conf"}) {
    ASSERT_EQ(0, chown(dir.file(owned).c_str(), kOtherUid, kOtherUid));
  }
  const struct {
    const char* what;
    std::string link;  // made here, then given to owner
    std::string text;
    uid_t owner;
    std::string path;    // saved
    std::string target;  // the file written
  } cases[] = {
      {"root's link at the name", dir.file("agent.conf"), dir.file("root/agent.conf"), 0,
       dir.file("agent.conf"), dir.file("root/agent.conf")},
      {"a user's link to a release of their own", dir.file("theirs/current"), "release", kOtherUid,
       dir.file("theirs/current/agent.conf"), dir.file("theirs/release/agent.conf")},
  };
  store_.setValue("k", "v", DEFAULT_SECTION, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, symlink(c.text.c_str(), c.link.c_str()));
    // lchown changes the link itself; chown would follow it and change the owner of the target.
    ASSERT_EQ(0, lchown(c.link.c_str(), c.owner, c.owner));
    EXPECT_TRUE(store_.save(c.path));
    EXPECT_EQ("[MAIN]\nK = v\n\n", readFile(c.target));
    EXPECT_EQ(c.text, linkText(c.link));
  }

  dir.write("root/agent.conf", "root's\n");
  const std::string foreign = dir.file("theirs/conf");
  ASSERT_EQ(0, symlink(dir.file("root").c_str(), foreign.c_str()));
  ASSERT_EQ(0, lchown(foreign.c_str(), kOtherUid, kOtherUid));
  RecordingLogger log;
  ScopedLogger installed(&log);
  EXPECT_FALSE(store_.save(foreign + "/agent.conf"));
  EXPECT_TRUE(log.has("ERROR", "Unable to save " + foreign + "/agent.conf: " + foreign +
                                   " is a link of the user 65534 to a directory of the user 0"))
      << log.all();
  EXPECT_EQ("root's\n", readFile(dir.file("root/agent.conf")));
  EXPECT_EQ(std::vector<std::string>{"agent.conf"}, namesIn(dir.file("root")));
}

// A user who can write in the directory above the .conf file's swaps that
// directory for their link to a directory of root's the moment root reads
// the file (inotify), try after try: the save never makes or replaces a file
// there.
TEST(ConfiguratorSaveTest, ADirectorySwappedForALinkUnderTheSaveLeadsNoWriteElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int kTries = 40;
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  SwappedDirectory stage(dir.path(), "agent.conf");
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(stage.renew("Server=theirs\n"));
    OtherUserProcess attacker(stage.attacker());
    ASSERT_TRUE(attacker.waitReady());
    Configurator store(DEFAULT_SECTION);
    ASSERT_TRUE(store.load(stage.path()));
    // The result is not checked, since the save may succeed or fail depending on when the swap
    // lands; what counts is that root's directory stays untouched.
    store.save(stage.path());
    EXPECT_EQ(0, attacker.wait());
    EXPECT_TRUE(stage.rootUntouched());
  }
  // Had no swap happened, the tries above would have proved nothing.
  EXPECT_GT(stage.swaps(), 0);
}

TEST_F(ConfiguratorTest, ExpandsTagsOnEveryRead) {
  setenv("QV_TEST_VALUE", "from-env", 1);
  unsetenv("QV_TEST_UNSET");
  store_.setValue("Hostname", "agent-one", DEFAULT_SECTION, false);
  store_.setValue("Name", "in-section", "Other", false);

  // A closed tag that cannot be resolved gives its inner text. Inner tags go first, so the echo
  // command runs as echo from-env-agent-one; sys then gives the first line of output, or the
  // command's text when it fails. Tag names, keys and sections match in either case, but pid does
  // not match PID.
  struct Case {
    const char* text;
    std::string expanded;
  } cases[] = {
      {"<env>QV_TEST_VALUE</env>", "from-env"},
      {"x <ENV>QV_TEST_VALUE</env> y", "x from-env y"},
      {"<env>QV_TEST_UNSET</env>", "QV_TEST_UNSET"},
      {"<env>QV_TEST_VALUE and more", "<env>QV_TEST_VALUE and more"},
      {"<ref>Hostname</ref>", "agent-one"},
      {"<ref>Main:hostname</ref>", "agent-one"},
      {"<ref>other:Name</ref>", "in-section"},
      {"<ref>Nope:Hostname</ref>", "Nope:Hostname"},
      {"<func>PID</func>", std::to_string(getpid())},
      {"<func>pid</func>", "pid"},
      {"<sys>echo <env>QV_TEST_VALUE</env>-<ref>Hostname</ref></sys>", "from-env-agent-one"},
      {"<sys>printf 'first\\nsecond\\n'</sys>", "first"},
      {"[<sys>true</sys>]", "[]"},
      {"<sys>exit 1</sys>", "exit 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expanded, store_.expandValue(c.text)) << c.text;

  store_.setValue("Dynamic", "<env>QV_TEST_VALUE</env>", DEFAULT_SECTION, false);
  EXPECT_EQ("from-env", value("Dynamic"));
  setenv("QV_TEST_VALUE", "changed", 1);
  EXPECT_EQ("changed", value("Dynamic"));
  EXPECT_EQ(Values{"changed"}, values("Dynamic"));
}

TEST_F(ConfiguratorTest, CyclicReferencesEnd) {
  // A reference to a key that is already being expanded gives its name: A starts with a, B adds b,
  // and the reference back to A ends as the letter A, hence abA.
  store_.setValue("A", "a<ref>B</ref>", DEFAULT_SECTION, false);
  store_.setValue("B", "b<ref>A</ref>", DEFAULT_SECTION, false);
  store_.setValue("Self", "<ref>Self</ref>!", DEFAULT_SECTION, false);
  EXPECT_EQ("abA", value("A"));
  EXPECT_EQ("baB", value("B"));
  EXPECT_EQ("Self!", value("Self"));
  EXPECT_EQ(Values{"Self!"}, values("Self"));
}

TEST_F(ConfiguratorTest, SelfReproducingTagsEnd) {
  setenv("QV_TEST_LOOP", "<env>QV_TEST_LOOP</env>", 1);
  // Expanding one of these tags yields two, so the text never settles by itself and expansion has
  // to stop with tags left over.
  setenv("QV_TEST_GROW", "<env>QV_TEST_GROW</env><env>QV_TEST_GROW</env>", 1);
  EXPECT_EQ("<env>QV_TEST_LOOP</env>", store_.expandValue("<env>QV_TEST_LOOP</env>"));
  EXPECT_NE(std::string::npos, store_.expandValue("<env>QV_TEST_GROW</env>").find("<env>"));
}

TEST_F(ConfiguratorTest, SysTagLeavesNoOutputFileBehind) {
  TempDir temp;
  TempDir work;
  const char* oldTemp = std::getenv("TMPDIR");
  // Copied, because the setenv below may invalidate the pointer from getenv. The pointer itself is
  // later tested for null only, to tell an unset variable from an empty one.
  const std::string savedTemp = oldTemp ? oldTemp : "";
  const std::string savedWork = std::filesystem::current_path().string();
  setenv("TMPDIR", temp.path().c_str(), 1);
  std::filesystem::current_path(work.path());

  EXPECT_EQ("out", store_.expandValue("<sys>echo out</sys>"));
  EXPECT_EQ("false", store_.expandValue("<sys>false</sys>"));
  EXPECT_TRUE(temp.list().empty());
  EXPECT_TRUE(work.list().empty());

  // Directory and environment belong to the whole process, so they are put back before the
  // temporary directories go.
  std::filesystem::current_path(savedWork);
  if (oldTemp) {
    setenv("TMPDIR", savedTemp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace quorvanta
