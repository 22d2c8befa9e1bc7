#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "FullDisk.h"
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
