#include "lib/ConfigurationConverter.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <map>

#include "ConfigTestSupport.h"
#include "RecordingLogger.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DefaultPropertyTable.h"

namespace quorvanta {
namespace {

using testing_support::dataFile;

typedef std::vector<std::string> Values;

struct WrittenProp {
  std::string key;
  std::string value;
  std::string description;
  std::string flags;
};

std::string textOf(const TiXmlElement* element, const char* child) {
  const TiXmlElement* found = element->FirstChildElement(child);
  const char* text = found ? found->GetText() : nullptr;
  return text ? text : "";
}

// The entries of each section of a written document, in document order.
std::map<std::string, std::vector<WrittenProp>> readSections(const std::string& path) {
  std::map<std::string, std::vector<WrittenProp>> sections;
  TiXmlDocument document;
  EXPECT_TRUE(loadXmlDocument(path, document)) << document.ErrorDesc();
  const TiXmlElement* root = document.FirstChildElement("quorvanta_agentd_config");
  if (root == nullptr) return sections;
  for (const TiXmlElement* section = root->FirstChildElement(); section;
       section = section->NextSiblingElement()) {
    std::vector<WrittenProp>& props = sections[section->Value()];
    for (const TiXmlElement* prop = section->FirstChildElement("prop"); prop;
         prop = prop->NextSiblingElement("prop")) {
      props.push_back({textOf(prop, "key"), textOf(prop, "value"), textOf(prop, "description"),
                       textOf(prop, "flags")});
    }
  }
  return sections;
}

class ConvertToXmlTest : public ::testing::Test {
 protected:
  ConvertToXmlTest() { ConfiguratorObjAccess::deleteInstance(); }
  ~ConvertToXmlTest() override { ConfiguratorObjAccess::deleteInstance(); }

  // Copies the text to a .conf file, holds it and converts it.
  bool convert(const std::string& confText, const std::string& overrides) {
    writeFile(confPath(), confText);
    ::testing::internal::CaptureStdout();
    holder().initialize(confPath());
    bool converted = holder().convertToXml(confPath(), overrides);
    console_ = ::testing::internal::GetCapturedStdout();
    return converted;
  }

  ConfiguratorObjAccess& holder() { return *ConfiguratorObjAccess::getInstance(); }
  std::string confPath() const { return dir_.file("agent.conf"); }
  std::string xmlPath() const { return dir_.file("agent.xml"); }

  TempDir dir_;
  std::string console_;
};

TEST(DefaultPropertyTableTest, HasFiftyRowsInOrder) {
  ASSERT_EQ(50u, kDefaultPropertyCount);
  EXPECT_STREQ("AgentImmediateMode", kDefaultProperties[0].key);
  EXPECT_STREQ("TempFileLocation", kDefaultProperties[42].key);
  EXPECT_STREQ("WmiDelegateEnabled", kDefaultProperties[49].key);
  for (size_t i = 1; i < kDefaultPropertyCount; ++i) {
    const bool hasComment = kDefaultProperties[i].commentBefore != nullptr;
    EXPECT_EQ(i == 6 || i == 16, hasComment) << kDefaultProperties[i].key;
  }
}

TEST_F(ConvertToXmlTest, WritesEveryDefaultPropertyWithTheStoredValue) {
  writeFile(confPath() + ".old", "older backup");
  ASSERT_TRUE(convert(readFile(dataFile("agent.conf")), "ListenPort=9000|no equals sign"));
  EXPECT_EQ(readFile(dataFile("agent.conf")), readFile(confPath() + ".old"));
  EXPECT_FALSE(std::filesystem::exists(confPath()));
  EXPECT_NE(std::string::npos, console_.find("Created new xml config file [" + xmlPath()));
  const std::string equalsMessage = "Each property/value pair must be separated by equals sign";
  EXPECT_EQ(console_.find(equalsMessage), console_.rfind(equalsMessage));
  EXPECT_NE(std::string::npos, console_.find(equalsMessage));

  const std::string text = readFile(xmlPath());
  std::map<std::string, std::vector<WrittenProp>> sections = readSections(xmlPath());
  const std::vector<WrittenProp>& general = sections["GeneralProperties"];
  ASSERT_EQ(kDefaultPropertyCount, general.size());
  std::map<std::string, std::string> written;
  for (size_t i = 0; i < kDefaultPropertyCount; ++i) {
    const DefaultProperty& row = kDefaultProperties[i];
    EXPECT_EQ(row.key, general[i].key);
    EXPECT_NE(std::string::npos,
              text.find(std::string("<description>") + row.description + "</description>"))
        << row.key;
    EXPECT_EQ(std::to_string(row.flags), general[i].flags);
    written[general[i].key] = general[i].value;
  }
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"ListenPort", "9000"},          {"Server", "10.0.0.1,10.0.0.2"},
      {"Hostname", "agent-one"},       {"JmxDelegateEnabled", ""},
      {"DebugLevel", "0"},             {"AgentServiceName", "Quorvanta Agent"},
      {"ManagerPort", "8044"},         {"ListenIP", ""},
      {"SocketTimeoutMillisec", "500"},
      {"TempFileLocation", "C:\\Program Files\\quorvanta\\agent\\cache"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, written[c.key]) << c.key;

  ASSERT_EQ(1u, sections["Aliases"].size());
  EXPECT_EQ("short:long.key", sections["Aliases"][0].value);
  EXPECT_EQ("9", sections["Aliases"][0].flags);
  ASSERT_EQ(2u, sections["UserParameters"].size());
  EXPECT_EQ("echo_test,echo a,b,c", sections["UserParameters"][0].value);
  EXPECT_EQ("redirect,cmd > out 2>&1", sections["UserParameters"][1].value);
  ASSERT_EQ(1u, sections["PerfCounters"].size());
  EXPECT_EQ("cpu,\\Processor(_Total)\\% Processor Time,60", sections["PerfCounters"][0].value);
}

TEST_F(ConvertToXmlTest, WritesTheExactLayout) {
  ASSERT_TRUE(convert("UserParameter=redirect,cmd > out 2>&1\n", ""));
  const std::string text = readFile(xmlPath());
  EXPECT_EQ(0u, text.find("<quorvanta_agentd_config>\n\t<GeneralProperties>\n\t\t<prop>\n"
                          "\t\t\t<key>AgentImmediateMode</key>\n\t\t\t<value>1</value>\n"
                          "\t\t\t<description>Defines wether the agent"));
  EXPECT_NE(std::string::npos,
            text.find("</prop>\n <!-- following properties are for Email Delegate --> \n"
                      "\t\t<prop>\n\t\t\t<key>EmailDelegateHostName</key>"));
  EXPECT_NE(std::string::npos,
            text.find("</prop>\n<!-- following seven properties are for Jmx Delegate -->\n"
                      "\t\t<prop>\n\t\t\t<key>JmxDelegateHostName</key>"));
  EXPECT_NE(std::string::npos,
            text.find("\t<UserParameters>\n\t\t<prop>\n\t\t\t<key>UserParameter</key>\n"
                      "\t\t\t<value>redirect,cmd &gt; out 2&gt;&amp;1</value>\n"
                      "\t\t\t<description>User Parameter setting.</description>\n"
                      "\t\t\t<flags>9</flags>\n\t\t</prop>\n\t</UserParameters>\n"
                      "</quorvanta_agentd_config>\n"));
  EXPECT_EQ(std::string::npos, text.find("<Aliases>"));
  EXPECT_EQ(std::string::npos, text.find("<?xml"));

  ConfigurationFileAccess plain(xmlPath());
  ASSERT_TRUE(plain.isLoaded());
  Values userParameters;
  plain.getValues("UserParameter", userParameters);
  EXPECT_EQ(Values{"redirect,cmd > out 2>&1"}, userParameters);
  const std::string wmiParameters = plain.getString("WmiDelegateParameters");
  EXPECT_NE(std::string::npos, wmiParameters.find("-Dpassword=[1,2,3] "));
  EXPECT_NE(std::string::npos,
            maskPasswords("WmiDelegateParameters", wmiParameters).find("-Dpassword=**** "));
}

TEST_F(ConvertToXmlTest, WritesEmptyListSectionsForIncompleteGroups) {
  RecordingLogger log(3);
  ScopedLogger installed(&log);
  ASSERT_TRUE(convert("UserParameter=no_command\nPerfCounter=cpu,path\n", ""));
  std::map<std::string, std::vector<WrittenProp>> sections = readSections(xmlPath());
  ASSERT_EQ(1u, sections.count("UserParameters"));
  ASSERT_EQ(1u, sections.count("PerfCounters"));
  EXPECT_TRUE(sections["UserParameters"].empty());
  EXPECT_TRUE(sections["PerfCounters"].empty());
  bool warned = false;
  for (const std::string& line : log.lines()) {
    warned = warned || line == "WARN One of the User Parameter settings is invalid.";
  }
  EXPECT_TRUE(warned);
}

TEST_F(ConvertToXmlTest, KeepsTheConfFileWhenTheXmlFileCannotBeWritten) {
  std::filesystem::create_directory(xmlPath());
  writeFile(confPath() + ".old", "older backup");
  EXPECT_FALSE(convert("Hostname=h\n", ""));
  EXPECT_EQ("Hostname=h\n", readFile(confPath()));
  EXPECT_EQ("older backup", readFile(confPath() + ".old"));
  EXPECT_TRUE(std::filesystem::is_directory(xmlPath()));
  EXPECT_NE(std::string::npos, console_.find("Failed to create xml config file [" + xmlPath()));
  EXPECT_EQ(std::string::npos, console_.find("Created new xml config file"));
  EXPECT_EQ(3u, dir_.list().size());
}

TEST_F(ConvertToXmlTest, ConvertsAnXmlStoreInPlaceKeepingTheOriginal) {
  const std::string path = dir_.file("agent.xml");
  writeFile(path, readFile(dataFile("config_store.xml")));
  ::testing::internal::CaptureStdout();
  holder().initialize(path);
  EXPECT_TRUE(holder().convertToXml(path, ""));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(readFile(dataFile("config_store.xml")), readFile(path + ".old"));

  std::map<std::string, std::vector<WrittenProp>> sections = readSections(path);
  EXPECT_EQ(kDefaultPropertyCount, sections["GeneralProperties"].size());
  ASSERT_EQ(1u, sections["UserParameters"].size());
  EXPECT_EQ("echo_test,echo 1", sections["UserParameters"][0].value);
  ASSERT_EQ(1u, sections["PerfCounters"].size());
}

TEST_F(ConvertToXmlTest, FailsWithoutAStore) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(holder().convertToXml(confPath(), ""));
  EXPECT_EQ("Failed to get ConfigurationFileAccess object.\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(dir_.list().empty());
}

}  // namespace
}  // namespace quorvanta
