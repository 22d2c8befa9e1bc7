/*
 * Runs ConfiguratorObjAccess::convertToXml on configurations written to a temporary directory and
 * checks the document it leaves, the console text and the fate of the source file. Usually a test
 * passes text to convert(), which writes the .conf file, loads it into the shared holder and
 * converts it, keeping the console output in console_. The result is read in two ways:
 * readSections gives the parsed entries, while readFile gives the raw text, where layout, comments
 * and escapes can still be seen. The holder is a singleton that outlives a test, so the fixture
 * deletes it before and after each one.
 */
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

// TinyXML returns null both for a missing child and for the text of an empty one. Both become an
// empty string here, so the tests cannot tell them apart.
std::string textOf(const TiXmlElement* element, const char* child) {
  const TiXmlElement* found = element->FirstChildElement(child);
  const char* text = found ? found->GetText() : nullptr;
  return text ? text : "";
}

// The entries of each section of a written document, in document order.
std::map<std::string, std::vector<WrittenProp>> readSections(const std::string& path) {
  std::map<std::string, std::vector<WrittenProp>> sections;
  TiXmlDocument document;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is only
  // recorded and the null check on the root below ends the function with an empty map.
  EXPECT_TRUE(loadXmlDocument(path, document)) << document.ErrorDesc();
  const TiXmlElement* root = document.FirstChildElement("quorvanta_agentd_config");
  if (root == nullptr) return sections;
  for (const TiXmlElement* section = root->FirstChildElement(); section;
       section = section->NextSiblingElement()) {
    // The subscript creates the entry before a prop is seen. A section without props therefore
    // appears with an empty list, while a section that was not written has no entry, and count()
    // can tell the two apart.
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
  // A store loaded by an earlier test would otherwise still be held, and FailsWithoutAStore
  // depends on there being none.
  ConvertToXmlTest() { ConfiguratorObjAccess::deleteInstance(); }
  ~ConvertToXmlTest() override { ConfiguratorObjAccess::deleteInstance(); }

  // Copies the text to a .conf file, holds it and converts it.
  bool convert(const std::string& confText, const std::string& overrides) {
    writeFile(confPath(), confText);
    ::testing::internal::CaptureStdout();
    // The holder must have its store before the conversion; without one convertToXml returns false
    // and writes nothing.
    holder().initialize(confPath());
    bool converted = holder().convertToXml(confPath(), overrides);
    // Capturing ends before the caller's assertions run, so their failure messages reach the real
    // console.
    console_ = ::testing::internal::GetCapturedStdout();
    return converted;
  }

  ConfiguratorObjAccess& holder() { return *ConfiguratorObjAccess::getInstance(); }
  std::string confPath() const { return dir_.file("agent.conf"); }
  // convert() gives convertToXml the .conf path alone, so looking here also checks that the output
  // takes the source's name with the extension changed, agent.conf giving agent.xml.
  std::string xmlPath() const { return dir_.file("agent.xml"); }

  TempDir dir_;
  std::string console_;
};

// The fifty default properties, each as a new configuration written from an
// empty .conf file lists it: key, read as a number or as text, default (null
// where it names a delegate's own files), flags and description.
struct SpecifiedRow {
  const char* key;
  // Decides what the text "word" must turn into: 0 if true, because no leading digits are found,
  // or "word" itself if false. ManagerDebugLevel, ManagerPort and PingPeriod are text although
  // their defaults consist of digits.
  bool number;
  const char* defaultValue;
  int flags;
  const char* description;
};

// Row i is compared with entry i of the written section, so the order counts, and moving or
// inserting a row also shifts the indexes 10, 21 and 48 used in the first test. Descriptions are
// searched for in the raw document and must match to the letter, spelling and double spaces
// included.
const SpecifiedRow kSpecifiedRows[] = {
      {"AgentImmediateMode", true, "1", 2,
       "Defines wether the agent will forward processed items to server immediately, or to first store them into a file and later forward them to the server for processing. Saving them to a file first ensures that they will be processed, but the processing is delayed. This delay is goverened by AgentStoreCount and AgentStoreDutaionSeconds properties."},
      {"AgentServiceName", false, "Quorvanta Agent", 2,
       "Name of Quorvanta Agent service."},
      {"AgentStoreCount", true, "100", 2,
       "Maximum number of messages that will be saved before the messages are sent to the server for processing."},
      {"AgentStoreDurationSeconds", true, "300", 2,
       "Maximum number of seconds that will expire before sending the current batch of messages to the server for processing."},
      {"DebugLevel", true, "2", 2,
       "Debug level for Quorvanta Agent. 0 - none, 1 - critical, 2 - error (default), 3 - warnings, 4 - info, 5 - debug (max info)"},
      {"DisableActive", true, "0", 2,
       "Agent either actively sends data at determined intervals or waits in passive mode for the appliance to request data."},
      {"EmailDelegateHostName", false, "127.0.0.1", 1,
       "Hostname or IP address for EMAIL delegate."},
      {"EmailDelegateHostNamePrefix", false, "-Host=", 3,
       "Hostname prefix to use while launching EMAIL delegate."},
      {"EmailDelegatePort", true, "8048", 3,
       "Port number for EMAIL delegate."},
      {"EmailDelegatePortPrefix", false, "-Port=", 3,
       "Port prefix to use while launching EMAIL delegate."},
      {"EmailDelegateCommand", false, nullptr, 3,
       "Command to launch EMAIL delegate."},
      {"EmailDelegateParameters", false, "", 3,
       "Parameters to be used while launching EMAIL delegate."},
      {"EmailDelegateEnabled", false, "false", 3,
       "Decides whether EMAIL delegate is enabled or disabled."},
      {"EnableRemoteCommands", true, "0", 3,
       "Decides whether remote commands for Quorvanta Agent are enabled or disabled. This is a security feature."},
      {"EnableSentinel", true, "0", 3,
       "Enable/Disable the ability to retrieve WMI data from remote Windows Configuration Items using a Quorvanta enabled Agent serving as a proxy host."},
      {"Hostname", false, "localhost", 0,
       "Unique hostname. Required for active checks and sentinel checks. For active checks, this unique host name must be same as the corresponding CI name."},
      {"JmxDelegateHostName", false, "127.0.0.1", 0,
       "Hostname or IP address for JMX delegate."},
      {"JmxDelegateHostNamePrefix", false, "-Dhost=", 2,
       "Hostname prefix to use while launching JMX delegate."},
      {"JmxDelegatePort", true, "8046", 2,
       "Port number for JMX delegate."},
      {"JmxDelegatePortPrefix", false, "-Dport=", 2,
       "Port prefix to use while launching JMX delegate."},
      {"JmxDelegateCommand", false, "java.exe", 3,
       "Command to launch JMX delegate."},
      {"JmxDelegateParameters", false, nullptr, 3,
       "Parameters to be used while launching JMX delegate."},
      {"JmxDelegateEnabled", false, "false", 2,
       "Decides whether JMX delegate is enabled or disabled."},
      {"ListenIP", false, "", 0,
       "IP address to bind Quorvanta Agent."},
      {"ListenPort", true, "8042", 2,
       "Listen port for Quorvanta Agent."},
      {"LocalSocketTimeoutMillisec", true, "100", 2,
       "Duration for local socket timeout in milliseconds."},
      {"LogFile", false, "C:\\Program Files\\quorvanta\\agent\\logs\\quorvanta_agentd.log", 3,
       "Name of log file for Quorvanta Agent."},
      {"LogFileSize", true, "1", 2,
       "Size of Quorvanta Agent log file in MBytes. Once the file reaches this size, a backup copy will be created and the log file will rollover."},
      {"ManagerDebugLevel", false, "5", 18,
       "Debug level for the Quorvanta Agent Manager.  0 - none, 1 - critical, 2 - error, 3 - warnings, 4 - info, 5 - debug (max info)(default)"},
      {"ManagerInstallationRoot", false, "C:\\Program Files\\quorvanta\\agent_manager", 3,
       "Installation root directory for Agent Manager application"},
      {"ManagerIp", false, "", 16,
       "IP address to bind Quorvanta Agent Manager."},
      {"ManagerLogFile", false, "C:\\Program Files\\quorvanta\\agent\\logs\\quorvanta_agent_managerd.log", 19,
       "Log file name for Agent Manager application."},
      {"ManagerPidFile", false, "C:\\Program Files\\quorvanta\\agent\\cache\\quorvanta_agent_managerd.pid", 19,
       "PID file name for Quorvanta Agent Manager."},
      {"ManagerPort", false, "8044", 18,
       "Port on which Agent Manager application will listen."},
      {"PidFile", false, "C:\\Program Files\\quorvanta\\agent\\logs\\quorvanta_agentd.pid", 3,
       "PID file name for Quorvanta Agent."},
      {"PingPeriod", false, "120000", 2,
       "Milliseconds period for Quorvanta Agent to forward information about itself to the Server."},
      {"RefreshActiveChecks", true, "120", 2,
       "How often refresh list of active checks. Duration in Seconds."},
      {"RunAsQuorvant", true, "1", 2,
       "CAUTION: The value of this property should be set to 1, please consult with your system administrator before making any changes to this property."},
      {"Server", false, "", 0,
       "List of comma delimited IP addresses of Quorvanta servers. First entry is used for sending active checks."},
      {"ServerPort", true, "8043", 2,
       "Server port for sending active checks"},
      {"SocketTimeoutMillisec", true, "500", 2,
       "Duration for socket timeout in milliseconds."},
      {"StartAgents", true, "15", 2,
       "Number of pre-forked instances/threads in Quorvanta Agent application."},
      {"TempFileLocation", false, "C:\\Program Files\\quorvanta\\agent\\cache", 3,
       "Location for temporary storage of the store and forward files. The designated directory MUST exist and have both read and write permissions. Note that proper slashes must be used as appropriate for the agent operation system."},
      {"WmiDelegateHostName", false, "127.0.0.1", 1,
       "Hostname or IP address for WMI delegate."},
      {"WmiDelegateHostNamePrefix", false, "-Dhost=", 3,
       "Hostname prefix to use while launching WMI delegate."},
      {"WmiDelegatePort", true, "8047", 3,
       "Port number for WMI delegate."},
      {"WmiDelegatePortPrefix", false, "-Dport=", 3,
       "Port prefix to use while launching WMI delegate."},
      {"WmiDelegateCommand", false, "java.exe", 3,
       "Command to launch WMI delegate."},
      {"WmiDelegateParameters", false, nullptr, 3,
       "Parameters to be used while launching WMI delegate."},
      {"WmiDelegateEnabled", false, "false", 3,
       "Decides whether WMI delegate is enabled or disabled."},
};

TEST_F(ConvertToXmlTest, WritesTheFiftyDefaultPropertiesInTheirOrder) {
  ASSERT_TRUE(convert("", ""));
  // Read now, because the second conversion writes to the same agent.xml.
  const std::string text = readFile(xmlPath());
  const std::vector<WrittenProp> defaults = readSections(xmlPath())["GeneralProperties"];
  std::string words;
  // Stores one text under all fifty keys. Whether it comes back as 0 or unchanged shows how the
  // converter reads that property, which the defaults cannot show, as 8044 looks the same either
  // way.
  for (const SpecifiedRow& row : kSpecifiedRows) words += std::string(row.key) + "=word\n";
  // The second conversion has to start from a new holder, without the store of the first.
  ConfiguratorObjAccess::deleteInstance();
  ASSERT_TRUE(convert(words, ""));
  const std::vector<WrittenProp> set = readSections(xmlPath())["GeneralProperties"];

  const size_t rows = sizeof kSpecifiedRows / sizeof kSpecifiedRows[0];
  // These three checks stop the test on failure, since the loop below indexes both lists with the
  // row number.
  ASSERT_EQ(50u, rows);
  ASSERT_EQ(rows, defaults.size());
  ASSERT_EQ(rows, set.size());
  for (size_t i = 0; i < rows; ++i) {
    const SpecifiedRow& row = kSpecifiedRows[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.key, defaults[i].key);
    if (row.defaultValue != nullptr) {
      EXPECT_EQ(row.defaultValue, defaults[i].value);
    }
    EXPECT_EQ(std::to_string(row.flags), defaults[i].flags);
    EXPECT_NE(std::string::npos,
              text.find(std::string("<description>") + row.description + "</description>"));
    EXPECT_EQ(row.number ? "0" : "word", set[i].value);
  }
  // The last ".exe" must start four characters before the end, so the value of
  // EmailDelegateCommand ends in it: in "a.exe" it starts at 1, which is 5 - 4.
  EXPECT_EQ(defaults[10].value.size() - 4, defaults[10].value.rfind(".exe"));
  EXPECT_EQ(0u, defaults[21].value.find("-Xms2m -Xmx5m -jar .\\"));
  EXPECT_EQ(0u, defaults[48].value.find("-Xms2m -Xmx5m -DuserName=["));

  // The two comment lines stand before rows 7 and 17, and nowhere else.
  EXPECT_NE(std::string::npos,
            text.find(" <!-- following properties are for Email Delegate --> \n\t\t<prop>\n"
                      "\t\t\t<key>EmailDelegateHostName</key>"));
  EXPECT_NE(std::string::npos,
            text.find("<!-- following seven properties are for Jmx Delegate -->\n\t\t<prop>\n"
                      "\t\t\t<key>JmxDelegateHostName</key>"));
  // The searches above show that both comments are there; counting every opening mark shows that
  // there is no third.
  size_t comments = 0;
  for (size_t at = text.find("<!--"); at != std::string::npos; at = text.find("<!--", at + 1)) {
    ++comments;
  }
  EXPECT_EQ(2u, comments);
}

TEST_F(ConvertToXmlTest, WritesEveryDefaultPropertyWithTheStoredValue) {
  // A backup from an earlier run is in place, so the test also shows that it is replaced:
  // agent.conf.old must end up with the text just converted.
  writeFile(confPath() + ".old", "older backup");
  // Overrides are separated by a vertical bar. The first one must come out as ListenPort 9000; the
  // second lacks an equals sign and must be reported without making the conversion fail.
  ASSERT_TRUE(convert(readFile(dataFile("agent.conf")), "ListenPort=9000|no equals sign"));
  EXPECT_EQ(readFile(dataFile("agent.conf")), readFile(confPath() + ".old"));
  EXPECT_FALSE(std::filesystem::exists(confPath()));
  EXPECT_NE(std::string::npos, console_.find("Created new xml config file [" + xmlPath()));
  const std::string equalsMessage = "Each property/value pair must be separated by equals sign";
  // Equal first and last positions mean at most one message, as both are npos when there is none.
  // The next check rules that out, so together they prove exactly one.
  EXPECT_EQ(console_.find(equalsMessage), console_.rfind(equalsMessage));
  EXPECT_NE(std::string::npos, console_.find(equalsMessage));

  const std::string text = readFile(xmlPath());
  std::map<std::string, std::vector<WrittenProp>> sections = readSections(xmlPath());
  const std::vector<WrittenProp>& general = sections["GeneralProperties"];
  ASSERT_EQ(kDefaultPropertyCount, general.size());
  std::map<std::string, std::string> written;
  for (size_t i = 0; i < kDefaultPropertyCount; ++i) {
    // The expected rows come from the library's own table here, so this loop checks that the
    // writer follows the table, while the test above pins the contents.
    const DefaultProperty& row = kDefaultProperties[i];
    EXPECT_EQ(row.key, general[i].key);
    EXPECT_NE(std::string::npos,
              text.find(std::string("<description>") + row.description + "</description>"))
        << row.key;
    EXPECT_EQ(std::to_string(row.flags), general[i].flags);
    written[general[i].key] = general[i].value;
  }
  // Half of these values differ from the defaults and half equal them. DebugLevel must be 0 where
  // the default is 2, and JmxDelegateEnabled must be empty where the default is false, so a
  // default does not take the place of a value from the file.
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
  // In the value, each greater-than sign and the ampersand are written as entities, which is what
  // lets the test above read the same command back unchanged.
  EXPECT_NE(std::string::npos,
            text.find("\t<UserParameters>\n\t\t<prop>\n\t\t\t<key>UserParameter</key>\n"
                      "\t\t\t<value>redirect,cmd &gt; out 2&gt;&amp;1</value>\n"
                      "\t\t\t<description>User Parameter setting.</description>\n"
                      "\t\t\t<flags>9</flags>\n\t\t</prop>\n\t</UserParameters>\n"
                      "</quorvanta_agentd_config>\n"));
  // A group with no settings at all gets no section, unlike a group whose settings are all
  // incomplete, which gets an empty one.
  EXPECT_EQ(std::string::npos, text.find("<Aliases>"));
  EXPECT_EQ(std::string::npos, text.find("<?xml"));

  // Loaded without the second constructor argument, the store returns values alone, without the
  // description and flags that stand beside them in the document.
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
  // The user parameter has no comma and so no command, and the counter has two fields where a
  // complete one, such as the fixture's cpu entry ending in 60, has three.
  ASSERT_TRUE(convert("UserParameter=no_command\nPerfCounter=cpu,path\n", ""));
  std::map<std::string, std::vector<WrittenProp>> sections = readSections(xmlPath());
  // count() has to come before the subscripts below, which would create a missing section and then
  // find it empty.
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
  // A directory standing where agent.xml should go makes the write fail without any change of
  // permissions.
  std::filesystem::create_directory(xmlPath());
  writeFile(confPath() + ".old", "older backup");
  EXPECT_FALSE(convert("Hostname=h\n", ""));
  EXPECT_EQ("Hostname=h\n", readFile(confPath()));
  // The older backup survives, so agent.conf.old may be replaced only once the new document has
  // been written.
  EXPECT_EQ("older backup", readFile(confPath() + ".old"));
  EXPECT_TRUE(std::filesystem::is_directory(xmlPath()));
  EXPECT_NE(std::string::npos, console_.find("Failed to create xml config file [" + xmlPath()));
  EXPECT_EQ(std::string::npos, console_.find("Created new xml config file"));
  // These are agent.conf, agent.conf.old and the directory agent.xml, so no temporary file is left
  // behind.
  EXPECT_EQ(3u, dir_.list().size());
}

// convert() is not used, since it works on agent.conf. Source and output have the same path here,
// so the original has to be set aside as agent.xml.old before the new document takes its name.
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
  // initialize() was not called, so there is no store to convert. The call must fail before it
  // touches the directory, and the message is compared in full.
  EXPECT_FALSE(holder().convertToXml(confPath(), ""));
  EXPECT_EQ("Failed to get ConfigurationFileAccess object.\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(dir_.list().empty());
}

}  // namespace
}  // namespace quorvanta
