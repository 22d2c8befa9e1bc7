#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>

#include "FullDisk.h"
#include "ManagerProcess.h"
#include "OtherUser.h"
#include "RecordingLogger.h"
#include "SwappedDirectory.h"
#include "TempDir.h"
#include "agent_manager/ConfigurationAnswerCache.h"
#include "agent_manager/CopyConfigurationFileCommandProcessorDecorator.h"
#include "agent_manager/GetConfigurationCommandProcessor.h"
#include "agent_manager/SaveConfigurationCommandProcessor.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "agent_manager/WindowsFileOperations.h"
#include "gtest/gtest.h"
#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {
namespace {

const char kOriginal[] =
    "<?xml version=\"1.0\" ?>\n"
    "<quorvanta_agentd_config>\n"
    "    <GeneralProperties>\n"
    "        <prop>\n"
    "            <key>AgentServiceName</key>\n"
    "            <value>Quorvanta Agent</value>\n"
    "        </prop>\n"
    "    </GeneralProperties>\n"
    "</quorvanta_agentd_config>\n";

// "New Agent", "a<b & \"c\"" and "x:y" in Base64.
const char kReceived[] =
    "<quorvanta_agentd_config><GeneralProperties>"
    "<prop><key>AgentServiceName</key><value>TmV3IEFnZW50</value></prop>"
    "<prop><key>Odd</key><value>YTxiICYgImMi</value></prop>"
    "</GeneralProperties>"
    "<Aliases><prop><key>Alias</key><value>eDp5</value></prop></Aliases>"
    "</quorvanta_agentd_config>";

Request request(const std::string& text) {
  Request bytes(text.begin(), text.end());
  bytes.push_back('\0');
  return bytes;
}

class ConfigurationProcessorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("agentd.xml", kOriginal);
    configuration_.reset(new ConfigurationFileAccess(dir_.file("agentd.xml")));
    ASSERT_TRUE(configuration_->isLoaded());
  }

  std::string get(ConfigurationAnswerCache* cache = nullptr) {
    GetConfigurationCommandProcessor processor(new ValueElementEncoderDecoder(),
                                               configuration_.get(), cache);
    return processor.process(request("get_configuration"));
  }

  std::string save(const std::string& text) {
    SaveConfigurationCommandProcessor processor(new ValueElementEncoderDecoder(),
                                                configuration_.get());
    return processor.process(request(text));
  }

  TempDir dir_;
  std::unique_ptr<ConfigurationFileAccess> configuration_;
};

TEST_F(ConfigurationProcessorsTest, GetAnswersTheFileWithBase64ValuesOnOneLine) {
  EXPECT_EQ(
      "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties><prop>"
      "<key>AgentServiceName</key><value>UXVvcnZhbnRhIEFnZW50</value></prop>"
      "</GeneralProperties></quorvanta_agentd_config>",
      get());
}

TEST_F(ConfigurationProcessorsTest, GetReportsAFileThatCannotBeLoaded) {
  const std::string expected =
      "FAILURE! Unable to load the following xml configuration file: " + dir_.file("agentd.xml");
  dir_.write("agentd.xml", "<quorvanta_agentd_config>");
  EXPECT_EQ(expected, get());
  std::filesystem::remove(dir_.file("agentd.xml"));
  EXPECT_EQ(expected, get());
}

// A FIFO at the configuration's name is refused at once by both requests,
// never waited on for a writer.
TEST_F(ConfigurationProcessorsTest, AFifoAtTheConfigurationsNameIsAFailureNotAWait) {
  const std::string path = dir_.file("agentd.xml");
  std::filesystem::remove(path);
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  EXPECT_EQ("FAILURE! Unable to load the following xml configuration file: " + path, get());

  CopyConfigurationFileCommandProcessorDecorator decorator(
      new SaveConfigurationCommandProcessor(new ValueElementEncoderDecoder(), configuration_.get()),
      configuration_.get(), new WindowsFileOperations(configuration_.get()));
  EXPECT_EQ("FAILURE! Unable to open " + path + " for copy operation.",
            decorator.process(request(std::string("save_configuration ") + kReceived)));
  EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
}

TEST_F(ConfigurationProcessorsTest, GetWithACacheStillFollowsEveryChangeOfTheFile) {
  ConfigurationAnswerCache cache;
  const std::string first = get(&cache);
  EXPECT_EQ(first, get(&cache));
  std::string changed = kOriginal;
  changed.replace(changed.find("Quorvanta"), 9, "Quorvantb");  // same size
  dir_.write("agentd.xml", changed);
  EXPECT_NE(std::string::npos, get(&cache).find("<value>UXVvcnZhbnRiIEFnZW50</value>"));
  dir_.write("agentd.xml", kOriginal);
  EXPECT_EQ(first, get(&cache));
  std::filesystem::remove(dir_.file("agentd.xml"));
  EXPECT_EQ(0u, get(&cache).find("FAILURE! Unable to load"));
}

TEST_F(ConfigurationProcessorsTest, SaveWritesDecodedValuesThenReplacesTheStore) {
  EXPECT_EQ("SUCCESS", save(std::string("save_configuration ") + kReceived));
  EXPECT_EQ("New Agent", configuration_->getString("AgentServiceName"));
  EXPECT_EQ("a<b & \"c\"", configuration_->getString("Odd"));
  EXPECT_EQ("x:y", configuration_->getString("Alias"));
  const std::string written = dir_.read("agentd.xml");
  EXPECT_NE(std::string::npos, written.find("\n        <prop>\n"));
  EXPECT_NE(std::string::npos, written.find("<value>New Agent</value>"));

  ConfigurationFileAccess reread(dir_.file("agentd.xml"));
  EXPECT_EQ("a<b & \"c\"", reread.getString("Odd"));
  EXPECT_NE(std::string::npos, get().find("<value>YTxiICYgImMi</value>"));
}

// A document in the configuration's shape around the given entries.
std::string configuration(const std::string& entries) {
  return "save_configuration <quorvanta_agentd_config><GeneralProperties>" + entries +
         "</GeneralProperties></quorvanta_agentd_config>";
}

std::string nestedElements(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<x>";
  for (size_t i = 0; i < depth; ++i) text += "</x>";
  return text;
}

TEST_F(ConfigurationProcessorsTest, SaveRefusalsLeaveFileAndStoreAlone) {
  const std::string unparsable = "FAILURE! Unable to parse the received xml payload.";
  const std::string foreign =
      "FAILURE! The received xml payload is not a quorvanta_agentd_config document.";
  const std::string notSaved = "FAILURE! Unable to save configuration xml file";
  const std::string entry = "<prop><key>AgentServiceName</key><value>eA==</value></prop>";
  std::string deepEntries;  // about 140 KB, printed with an indentation per level
  for (int i = 0; i < 100; ++i) deepEntries += entry + nestedElements(200);
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"save_configuration <quorvanta_agentd_config/>", notSaved},
      {configuration(""), notSaved},
      {configuration("<prop><key/><value>eA==</value></prop><prop><value>eA==</value></prop>"),
       notSaved},
      {configuration("<prop><key>AgentServiceName</key><value><b>eA==</b></value></prop>"),
       notSaved},
      {configuration(deepEntries), notSaved},
      {configuration(entry + "<prop><key>Big</key><value>" + std::string(16 << 20, 'Q') +
                     "</value></prop>"),
       notSaved},
      {"save_configuration", unparsable},
      {"save_configuration ", unparsable},
      {"save_configuration <quorvanta_agentd_config><GeneralProperties>", unparsable},
      {"save_configuration <?xml version=\"1.0\" ?>", foreign},
      {"save_configuration <agentd_config><GeneralProperties><prop><key>AgentServiceName</key>"
       "<value>eA==</value></prop></GeneralProperties></agentd_config>",
       foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(c.answer, save(c.request));
    EXPECT_EQ(kOriginal, dir_.read("agentd.xml"));
    EXPECT_EQ("Quorvanta Agent", configuration_->getString("AgentServiceName"));
  }
}

TEST_F(ConfigurationProcessorsTest, SaveThatCannotWriteTheFileKeepsTheStore) {
  std::filesystem::remove(dir_.file("agentd.xml"));
  std::filesystem::create_directories(dir_.file("agentd.xml/inside"));
  EXPECT_EQ("FAILURE! Unable to save configuration xml file",
            save(std::string("save_configuration ") + kReceived));
  EXPECT_EQ("Quorvanta Agent", configuration_->getString("AgentServiceName"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("agentd.xml/inside")));
}

// On a full disk the backup, and the save itself, answer as before and log
// why; the file is left as it was, with nothing beside it.
TEST_F(ConfigurationProcessorsTest, SaveOnAFullDiskLogsTheSystemsReason) {
  const std::string path = dir_.file("agentd.xml");
  const std::string received = std::string("save_configuration ") + kReceived;
  FullDiskRun backup = runOnAFullDisk(64, [&] {
    CopyConfigurationFileCommandProcessorDecorator decorator(
        new SaveConfigurationCommandProcessor(new ValueElementEncoderDecoder(), configuration_.get()),
        configuration_.get(), new WindowsFileOperations(configuration_.get()));
    return decorator.process(request(received));
  });
  ASSERT_TRUE(backup.ran);
  EXPECT_EQ("FAILURE! Unable to open " + path + ".bak for copy operation.", backup.answer);
  EXPECT_NE(std::string::npos,
            backup.log.find("ERROR Unable to write the copy " + path + ".bak: File too large\n"))
      << backup.log;

  FullDiskRun saved = runOnAFullDisk(64, [&] { return save(received); });
  ASSERT_TRUE(saved.ran);
  EXPECT_EQ("FAILURE! Unable to save configuration xml file", saved.answer);
  EXPECT_NE(std::string::npos, saved.log.find("ERROR Unable to write the configuration file " +
                                              path + ": File too large\n"))
      << saved.log;
  EXPECT_EQ(kOriginal, dir_.read("agentd.xml"));
  EXPECT_EQ(std::vector<std::string>{"agentd.xml"}, dir_.list());
}

TEST_F(ConfigurationProcessorsTest, SaveOfValuesThatWouldNotReadBackKeepsFileAndStore) {
  // "8" and the byte 0xF3 in Base64: a UTF-8 document whose value would
  // swallow its own end tag when the file is read again.
  const std::string received =
      "save_configuration <?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>"
      "<prop><key>AgentServiceName</key><value>OPM=</value></prop>"
      "</GeneralProperties></quorvanta_agentd_config>";
  EXPECT_EQ("FAILURE! Unable to save configuration xml file", save(received));
  EXPECT_EQ(kOriginal, dir_.read("agentd.xml"));
  EXPECT_EQ("Quorvanta Agent", configuration_->getString("AgentServiceName"));
}

TEST_F(ConfigurationProcessorsTest, SavedCdataValueHoldingTheSectionEndStaysOneValue) {
  const std::string value = "]]></value></prop><prop><key>Injected</key><value>x";
  EXPECT_EQ("SUCCESS", save("save_configuration <quorvanta_agentd_config><GeneralProperties>"
                            "<prop><key>AgentServiceName</key><value><![CDATA[" +
                            ValueElementEncoderDecoder::base64Encode(value) +
                            "]]></value></prop></GeneralProperties></quorvanta_agentd_config>"));
  ConfigurationFileAccess reread(dir_.file("agentd.xml"));
  EXPECT_EQ(value, reread.getString("AgentServiceName"));
  EXPECT_EQ(1u, reread.getProperties().size());
}

// What a save keeps of the file it replaces.
struct Kept {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

Kept keptOf(const std::string& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// A save through the decorator, as the listener runs it.
std::string saveWithBackup(ConfigurationFileAccess* configuration, const std::string& document) {
  CopyConfigurationFileCommandProcessorDecorator decorator(
      new SaveConfigurationCommandProcessor(new ValueElementEncoderDecoder(), configuration),
      configuration, new WindowsFileOperations(configuration));
  return decorator.process(request("save_configuration " + document));
}

// The agent may run as another user and read a file closed to others (0640,
// nobody:nogroup), and the configuration path may be a link to the file in
// another directory of root's. A save, and the restore after a failed one,
// keep the file's owner, group and mode, and the link; the backup copy beside
// the path is a file of its own with the same owner, group and mode.
TEST(ConfigurationOwnershipTest, SaveAndRestoreKeepOwnerGroupModeAndLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TempDir dir;
  TempDir elsewhere;
  TempDir theirs;
  ASSERT_EQ(0, chown(theirs.path().c_str(), kOtherUid, kOtherUid));
  const std::string relative =
      "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/agentd.xml";
  const struct {
    const char* what;
    std::string path;    // the configuration path
    std::string target;  // the file it names
    std::string link;    // a link of root's on the way, and its text
    std::string text;
  } cases[] = {
      {"a file of another user", dir.file("agentd.xml"), dir.file("agentd.xml"), "", ""},
      {"a link to another directory", dir.file("link.xml"), elsewhere.file("agentd.xml"),
       dir.file("link.xml"), elsewhere.file("agentd.xml")},
      {"a relative link", dir.file("relative.xml"), elsewhere.file("agentd.xml"),
       dir.file("relative.xml"), relative},
      {"a link to a directory on the way", dir.file("etc/agentd.xml"), elsewhere.file("agentd.xml"),
       dir.file("etc"), elsewhere.path()},
      {"a directory of another user", theirs.file("agentd.xml"), theirs.file("agentd.xml"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::writeFile(c.target, kOriginal);
    ASSERT_EQ(0, chown(c.target.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(c.target.c_str(), 0640));
    if (!c.link.empty()) {
      ASSERT_EQ(0, symlink(c.text.c_str(), c.link.c_str()));
    }
    ConfigurationFileAccess configuration(c.path);
    ASSERT_TRUE(configuration.isLoaded());

    EXPECT_EQ("SUCCESS", saveWithBackup(&configuration, kReceived));
    EXPECT_EQ("New Agent", configuration.getString("AgentServiceName"));
    const std::string saved = readFile(c.target);
    EXPECT_NE(std::string::npos, saved.find("<value>New Agent</value>"));
    EXPECT_EQ(kOriginal, readFile(c.path + ".bak"));
    struct stat backup = {};
    ASSERT_EQ(0, lstat((c.path + ".bak").c_str(), &backup));
    EXPECT_TRUE(S_ISREG(backup.st_mode));
    EXPECT_EQ(65534u, backup.st_uid);
    EXPECT_EQ(0640u, backup.st_mode & 07777);

    // A failed save puts the backup (now the saved document) back the same way.
    EXPECT_EQ("FAILURE! Unable to parse the received xml payload.",
              saveWithBackup(&configuration, "<quorvanta_agentd_config>"));
    EXPECT_EQ(saved, readFile(c.target));

    const Kept kept = keptOf(c.target);
    EXPECT_EQ(65534u, kept.owner);
    EXPECT_EQ(65534u, kept.group);
    EXPECT_EQ(0640u, kept.mode);
    if (!c.link.empty()) {
      EXPECT_EQ(c.text, linkTarget(c.link)) << "the link stays";
      if (c.link == c.path) {
        EXPECT_EQ(std::vector<std::string>{"agentd.xml"}, elsewhere.list())
            << "nothing left beside";
      }
    }
  }
}

// A link that leads into a directory others can write is refused: another
// user could swap a part of the path under the save. So is one that leads
// through a directory of another user, who could point the last link at a
// file of root's. The copy kept before the save refuses it already, so that
// no file the link may lead to (here one in a directory closed to others)
// is copied beside the configuration. Nothing changes.
TEST(ConfigurationOwnershipTest, SaveThroughALinkOthersCanRedirectIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  TempDir dir;
  TempDir open;
  TempDir others;
  TempDir precious;
  ASSERT_EQ(0, chmod(open.path().c_str(), 0777));
  ASSERT_EQ(0, chown(others.path().c_str(), kOtherUid, kOtherUid));
  ASSERT_EQ(0, chmod(precious.path().c_str(), 0700));
  qvtest::writeFile(open.file("agentd.xml"), kOriginal);
  qvtest::writeFile(precious.file("agentd.xml"), kOriginal);
  ASSERT_EQ(0, chmod(precious.file("agentd.xml").c_str(), 0644));
  ASSERT_EQ(0, symlink(precious.file("agentd.xml").c_str(), others.file("agentd.xml").c_str()));
  ASSERT_EQ(0, lchown(others.file("agentd.xml").c_str(), kOtherUid, kOtherUid));
  const struct {
    const char* what;
    std::string link;
    std::string target;  // the file the link finally names
    std::string why;
  } cases[] = {
      {"a directory others can write", open.file("agentd.xml"), open.file("agentd.xml"),
       open.path() + " is writable by group or others"},
      {"another user's directory", others.file("agentd.xml"), precious.file("agentd.xml"),
       others.file("agentd.xml") + " is a link of the user 65534 to a file of the user 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLogger log;
    ScopedLogger installed(&log);
    const std::string path = dir.file("link.xml");
    unlink(path.c_str());
    ASSERT_EQ(0, symlink(c.link.c_str(), path.c_str()));
    ConfigurationFileAccess configuration(path);
    ASSERT_TRUE(configuration.isLoaded());

    EXPECT_EQ("FAILURE! Unable to open " + path + " for copy operation.",
              saveWithBackup(&configuration, kReceived));
    EXPECT_EQ(kOriginal, readFile(c.target));
    EXPECT_EQ(c.link, linkTarget(path));
    EXPECT_EQ("Quorvanta Agent", configuration.getString("AgentServiceName"));
    EXPECT_TRUE(log.has("ERROR", "Unable to read " + path + " for a copy: " + c.why)) << log.all();
    EXPECT_EQ(std::vector<std::string>{"link.xml"}, dir.list()) << "no copy beside it";
  }
  EXPECT_EQ(std::vector<std::string>{"agentd.xml"}, open.list());
  EXPECT_EQ(std::vector<std::string>{"agentd.xml"}, precious.list());
}

// A user who can write in the directory above the configuration's swaps
// that directory for their link to a directory of root's the moment root
// reads the file for its backup (inotify), try after try: the backup, the
// save and the restore never make or replace a file there.
TEST(ConfigurationOwnershipTest, ADirectorySwappedForALinkUnderTheSaveLeadsNoWriteElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int kTries = 40;
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  SwappedDirectory stage(dir.path(), "agentd.xml");
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(stage.renew(kOriginal));
    ConfigurationFileAccess configuration(stage.path());
    ASSERT_TRUE(configuration.isLoaded());
    OtherUserProcess attacker(stage.attacker());
    ASSERT_TRUE(attacker.waitReady());
    const std::string answer = saveWithBackup(&configuration, kReceived);
    EXPECT_EQ(0, attacker.wait());
    EXPECT_TRUE(stage.rootUntouched());
    EXPECT_TRUE(answer == "SUCCESS" || answer.compare(0, 9, "FAILURE! ") == 0) << answer;
  }
  EXPECT_GT(stage.swaps(), 0);
}

// A manager that does not run as root cannot give the file a group it is not
// in: it logs that and saves all the same.
TEST(ConfigurationOwnershipTest, WithoutRootASaveThatCannotKeepTheGroupGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(0, chown(dir.path().c_str(), kOtherUid, kOtherUid));
  const std::string path = dir.file("agentd.xml");
  qvtest::writeFile(path, kOriginal);
  ASSERT_EQ(0, chown(path.c_str(), kOtherUid, 0));  // a group the other user is not in
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  OtherUserProcess saver([&](const std::function<void()>&) {
    RecordingLogger log;
    ScopedLogger installed(&log);
    ConfigurationFileAccess configuration(path);
    if (saveWithBackup(&configuration, kReceived) != "SUCCESS") return 1;
    return log.has("WARN", "Unable to give " + path + " its owner 65534:0 (") ? 0 : 2;
  });
  EXPECT_EQ(0, saver.wait());
  EXPECT_NE(std::string::npos, readFile(path).find("<value>New Agent</value>"));
  const Kept kept = keptOf(path);
  EXPECT_EQ(kOtherUid, kept.owner);
  EXPECT_EQ(kOtherUid, kept.group);
  EXPECT_EQ(0640u, kept.mode);
}

// A step fails unless its answer begins with "SUCCESS": a backup that cannot
// be written stops the save even when its failure text names a path that
// holds the word.
TEST(CopyConfigurationDecoratorTest, FailedBackupNamingSuccessStopsTheSave) {
  TempDir dir;
  dir.write("SUCCESS/agentd.xml", kOriginal);
  std::filesystem::create_directories(dir.file("SUCCESS/agentd.xml.bak/inside"));
  ConfigurationFileAccess configuration(dir.file("SUCCESS/agentd.xml"));
  CopyConfigurationFileCommandProcessorDecorator decorator(
      new SaveConfigurationCommandProcessor(new ValueElementEncoderDecoder(), &configuration),
      &configuration, new WindowsFileOperations(&configuration));
  EXPECT_EQ("FAILURE! Unable to open " + dir.file("SUCCESS/agentd.xml.bak") + " for copy operation.",
            decorator.process(request(std::string("save_configuration ") + kReceived)));
  EXPECT_EQ(kOriginal, dir.read("SUCCESS/agentd.xml"));
  EXPECT_EQ("Quorvanta Agent", configuration.getString("AgentServiceName"));
}

// The longest name whose backup name the system still takes saves: the
// temporary names the files are made under are cut short to fit.
TEST(CopyConfigurationDecoratorTest, TheLongestNameSavesWithItsBackup) {
  TempDir dir;
  const std::string name(NAME_MAX - std::string(".bak").size(), 'c');
  dir.write(name, kOriginal);
  ConfigurationFileAccess configuration(dir.file(name));
  ASSERT_TRUE(configuration.isLoaded());
  EXPECT_EQ("SUCCESS", saveWithBackup(&configuration, kReceived));
  EXPECT_NE(std::string::npos, dir.read(name).find("<value>New Agent</value>"));
  EXPECT_EQ(kOriginal, dir.read(name + ".bak"));
  EXPECT_EQ(2u, dir.list().size());
}

TEST(SaveConfigurationExtractTest, TakesTheTextAfterNameAndSeparatorUpToTheZeroByte) {
  const struct {
    Request request;
    std::string xml;
  } cases[] = {
      {request("save_configuration"), ""},
      {request("save_configuration|<a/>"), "<a/>"},
      {request(std::string("save_configuration <a/>\0<b/>", 28)), "<a/>"},
      {Request{'s', 'a'}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.xml, SaveConfigurationCommandProcessor::extractXml(c.request));
}

}  // namespace
}  // namespace quorvanta
