/*
 * Checks how ConfigurationFileAccess reads configuration documents and how its getters turn the
 * stored texts into numbers, booleans and described properties, together with the functions that
 * load, save and mask. The store keeps texts under keys, and one key may hold several: getValues
 * lists them in order, while the getters for a single value take the first. Tests start from the
 * config_store.xml fixture, from files written to a TempDir, or from an empty store filled by
 * setValue, addValue or parseXml. Some copy the entries first, to see whether a later load kept or
 * replaced them.
 */
#include "lib/ConfigurationFileAccess.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <thread>

#include "ConfigTestSupport.h"
#include "RecordingLogger.h"

namespace quorvanta {
namespace {

using testing_support::dataFile;

// Expects true for a key without values as well: Missing gives an empty list, not a failure.
std::vector<std::string> valuesOf(const ConfigurationFileAccess& store, const std::string& key) {
  std::vector<std::string> values;
  EXPECT_TRUE(store.getValues(key, values));
  return values;
}

TiXmlDocument parsed(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.Error()) << document.ErrorDesc();
  return document;
}

// An empty store: the file does not exist.
class EmptyStore : public ::testing::Test {
 protected:
  EmptyStore() : store_("/nonexistent/quorvanta_agentd.xml") {}
  ConfigurationFileAccess store_;
};

TEST(ConfigurationFileAccessTest, ReadsEntriesOfTheFixture) {
  ConfigurationFileAccess store(dataFile("config_store.xml"));
  ASSERT_TRUE(store.isLoaded());
  EXPECT_EQ(dataFile("config_store.xml"), store.getFileName());

  // An empty expected text does not tell whether the key is stored: EmptyValue is there with an
  // empty text, while NoValue and Missing have no entry. getString answers alike for both, and the
  // checks after the loop tell them apart.
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"ListenPort", "9000"},
      {"EmptyValue", ""},
      {"SelfClosed", ""},
      {"BlankValue", ""},
      {"Two Words", "spaced value"},
      {"Server", "10.0.0.1"},
      {"BeforeFirstProp", ""},
      {"AfterFirstProp", "read"},
      {"NoValue", ""},
      {"Entities", "a & b <c> A"},
      {"Cdata", "  keep   <this>  "},
      {"CommentFirst", ""},
      {"SecondSection", ""},
      {"Missing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, store.getString(c.key)) << c.key;
    // An empty text counts as unset, so EmptyValue gives "fallback" just as Missing does, while
    // ListenPort gives 9000.
    const std::string expectedOrDefault = c.value[0] ? c.value : "fallback";
    EXPECT_EQ(expectedOrDefault, store.getStringOrDefault(c.key, "fallback")) << c.key;
  }

  ConfigurationFileAccess::PropertyMap all = store.getProperties();
  EXPECT_EQ(1u, all.count("EmptyValue"));
  EXPECT_EQ(0u, all.count("NoValue"));
  EXPECT_EQ(0u, all.count(""));
  EXPECT_EQ(0u, all.count("BeforeFirstProp"));

  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), valuesOf(store, "Server"));
  EXPECT_EQ((std::vector<std::string>{"short:long.key"}), valuesOf(store, "Alias"));
  EXPECT_EQ((std::vector<std::string>{"cpu,\\Processor(_Total)\\% Processor Time,60"}),
            valuesOf(store, "PerfCounter"));
  EXPECT_EQ((std::vector<std::string>{"echo_test,echo 1"}), valuesOf(store, "UserParameter"));
  EXPECT_TRUE(valuesOf(store, "Missing").empty());
}

TEST_F(EmptyStore, ReadsNumbersWithLeadingDigits) {
  // Reading stops at the first character that is not a digit, so 42abc gives 42 and abc gives 0.
  // Blanks and a sign may come first, and a number out of range is held at the nearest limit:
  // 99999999999 gives INT_MAX.
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"42abc", 42},         {"abc", 0},
      {"-7", -7},            {"  12", 12},
      {"+5", 5},             {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    store_.setValue("Number", c.text, true);
    EXPECT_EQ(c.value, store_.getInt("Number")) << c.text;
    // None of the expected numbers is 1, so a default used by mistake would show. For abc the
    // result stays 0, because a default stands in for a missing or empty text, not for a wrong
    // one.
    EXPECT_EQ(c.value, store_.getIntOrDefault("Number", "1")) << c.text;
  }
  EXPECT_EQ(0, store_.getInt("Missing"));
  EXPECT_EQ(8042, store_.getIntOrDefault("Missing", "8042"));
  store_.setValue("Empty", "", false);
  EXPECT_EQ(500, store_.getIntOrDefault("Empty", "500"));
}

TEST_F(EmptyStore, ReadsBooleans) {
  // True is the exact word true or a leading number above zero. So " 7" is true, while TRUE and
  // yes read as 0 and -3 is below zero, and all three are false.
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"true", true}, {"1", true},    {"2", true},    {" 7", true},  {"false", false},
      {"0", false},   {"TRUE", false}, {"yes", false}, {"-3", false},
  };
  for (const Case& c : cases) {
    store_.setValue("Flag", c.text, true);
    EXPECT_EQ(c.value, store_.getBool("Flag")) << c.text;
    EXPECT_EQ(c.value, store_.getBoolOrDefault("Flag", "true")) << c.text;
  }
  store_.setValue("Empty", "", false);
  EXPECT_FALSE(store_.getBool("Empty"));
  EXPECT_TRUE(store_.getBoolOrDefault("Empty", "true"));
  // The default text follows the same rule as a stored one: 2 is true and an empty text is false.
  EXPECT_TRUE(store_.getBoolOrDefault("Missing", "2"));
  EXPECT_FALSE(store_.getBoolOrDefault("Missing", ""));
}

TEST_F(EmptyStore, SplitsPropertiesAtLineFeeds) {
  // The stored text holds value, description and flags, one to a line. Parts that are absent read
  // as empty or 0, and a fourth line is ignored: the lines v, about v, 2 and more give just the
  // first three.
  struct Case {
    const char* stored;
    const char* value;
    const char* description;
    int flags;
  } cases[] = {
      {"v\n\n3", "v", "", 3},
      {"v", "v", "", 0},
      {"v\nabout v\n2\nmore", "v", "about v", 2},
      {"\nabout\n1", "", "about", 1},
  };
  for (const Case& c : cases) {
    store_.setValue("Described", c.stored, true);
    ConfigProperty property = store_.getProperty("Described");
    EXPECT_EQ(c.value, property.value) << c.stored;
    EXPECT_EQ(c.description, property.description) << c.stored;
    EXPECT_EQ(c.flags, property.flags) << c.stored;
  }

  ConfigProperty missing = store_.getProperty("Missing");
  EXPECT_EQ("", missing.value);
  EXPECT_EQ("", missing.description);
  EXPECT_EQ(0, missing.flags);

  // Described still holds the last case, with an empty value, the description about and flags 1.
  // The default replaces the value alone.
  ConfigProperty withDefault = store_.getPropertyOrDefault("Described", "d");
  EXPECT_EQ("d", withDefault.value);
  EXPECT_EQ("about", withDefault.description);
  EXPECT_EQ(1, withDefault.flags);

  store_.setValue("Port", "12\nport\n4", true);
  IntConfigProperty port = store_.getIntProperty("Port");
  EXPECT_EQ(12, port.value);
  EXPECT_EQ("port", port.description);
  EXPECT_EQ(4, port.flags);
  EXPECT_EQ(8042, store_.getIntPropertyOrDefault("Missing", "8042").value);
}

TEST_F(EmptyStore, SetValueWithReplaceRemovesOnlyTheFirstValue) {
  store_.addValue("Server", "a");
  store_.addValue("Server", "b");
  // The first value, a, is taken out and c goes to the end, not into its place, giving b and c.
  // Without replacing, d is just added.
  store_.setValue("Server", "c", true);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), valuesOf(store_, "Server"));
  store_.setValue("Server", "d", false);
  EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), valuesOf(store_, "Server"));
  store_.clear();
  EXPECT_TRUE(store_.getProperties().empty());
}

TEST(ConfigurationFileAccessTest, DocumentsWithoutEntriesKeepThePreviousOnes) {
  ConfigurationFileAccess store(dataFile("config_store.xml"));
  const ConfigurationFileAccess::PropertyMap before = store.getProperties();
  // Three ways to have nothing to read: another root element, sections without props, and a prop
  // without a key. In each case the entries already held stay.
  const char* documents[] = {
      "<other_root><GeneralProperties><prop><key>A</key><value>1</value></prop>"
      "</GeneralProperties></other_root>",
      "<quorvanta_agentd_config><GeneralProperties/><Aliases></Aliases>"
      "</quorvanta_agentd_config>",
      "<quorvanta_agentd_config><GeneralProperties><prop><value>1</value></prop>"
      "</GeneralProperties></quorvanta_agentd_config>",
  };
  for (const char* text : documents) {
    store.parseXml(parsed(text));
    EXPECT_EQ(before, store.getProperties()) << text;
  }

  // One readable entry is enough to replace everything: the entries of the fixture go and A alone
  // remains.
  store.parseXml(parsed("<quorvanta_agentd_config><UserParameters><prop><key>A</key>"
                        "<value>1</value></prop></UserParameters></quorvanta_agentd_config>"));
  EXPECT_EQ((ConfigurationFileAccess::PropertyMap{{"A", "1"}}), store.getProperties());
}

TEST(ConfigurationFileAccessTest, FailedLoadsKeepEntriesAndReportNotLoaded) {
  TempDir dir;
  writeFile(dir.file("malformed.xml"),
            "<quorvanta_agentd_config><GeneralProperties><prop><key>A</key>");
  writeFile(dir.file("empty.xml"), "");
  std::filesystem::create_directory(dir.file("directory.xml"));

  ConfigurationFileAccess store(dataFile("config_store.xml"));
  const ConfigurationFileAccess::PropertyMap before = store.getProperties();
  for (const char* name : {"malformed.xml", "empty.xml", "directory.xml", "missing.xml"}) {
    store.load(dir.file(name));
    // isLoaded() speaks of the latest load, not of the entries: it turns false here although the
    // store still has those of the fixture.
    EXPECT_FALSE(store.isLoaded()) << name;
    EXPECT_EQ(before, store.getProperties()) << name;
    EXPECT_FALSE(ConfigurationFileAccess(dir.file(name)).isLoaded()) << name;
  }

  // A well-formed document of another kind loads, with nothing read from it.
  writeFile(dir.file("other.xml"), "<other_root/>");
  store.load(dir.file("other.xml"));
  EXPECT_TRUE(store.isLoaded());
  EXPECT_EQ(before, store.getProperties());
}

TEST(ConfigurationFileAccessTest, BackslashesInTheFileNameAreSeparators) {
  TempDir dir;
  writeFile(dir.file("agent.xml"), readFile(dataFile("config_store.xml")));
  std::string windowsStyle = dir.file("agent.xml");
  // Where a backslash is an ordinary character in file names, this path opens only if the store
  // turns it into a slash first.
  for (char& c : windowsStyle) {
    if (c == '/') c = '\\';
  }
  ConfigurationFileAccess store(windowsStyle);
  EXPECT_TRUE(store.isLoaded());
  EXPECT_EQ("9000", store.getString("ListenPort"));
  EXPECT_EQ(windowsStyle, store.getFileName());
}

TEST(ConfigurationFileAccessTest, DescribedLayoutKeepsDescriptionsAndFlags) {
  TempDir dir;
  writeFile(dir.file("described.xml"),
            "<quorvanta_agentd_config>\n"
            " <GeneralProperties>\n"
            "  <prop><key>ListenPort</key><value>8042</value>"
            "<description>Listen port</description><flags>2</flags></prop>\n"
            "  <prop><key>ListenIP</key><value/><description>IP</description>"
            "<flags>0</flags></prop>\n"
            "  <prop><key>Bare</key><value>x</value></prop>\n"
            " </GeneralProperties>\n"
            " <Aliases><prop><key>Alias</key><value>a:b</value></prop></Aliases>\n"
            " <AttributeParameters><prop><key>Attr</key><value>1</value></prop>"
            "</AttributeParameters>\n"
            "</quorvanta_agentd_config>\n");
  // The second argument asks for the layout that joins value, description and flags with line
  // feeds, the form that getProperty splits again.
  ConfigurationFileAccess store(dir.file("described.xml"), true);
  ASSERT_TRUE(store.isLoaded());

  EXPECT_EQ("8042\nListen port\n2", store.getString("ListenPort"));
  ConfigProperty port = store.getProperty("ListenPort");
  EXPECT_EQ("8042", port.value);
  EXPECT_EQ("Listen port", port.description);
  EXPECT_EQ(2, port.flags);
  EXPECT_EQ(8042, store.getIntProperty("ListenPort").value);
  EXPECT_EQ("", store.getString("ListenIP"));
  EXPECT_EQ("x\n\n", store.getString("Bare"));
  // In this layout the entries of Aliases and AttributeParameters read as empty, although both
  // have values in the document.
  EXPECT_EQ("", store.getString("Alias"));
  EXPECT_EQ("", store.getString("Attr"));
}

TEST(MaskPasswordsTest, LeavesNoSecretInTheClear) {
  // A key containing password, in upper or lower case, masks the whole text, even an empty one.
  // Otherwise only what follows "password=" is replaced, up to a blank, tab, line end, less-than
  // sign or closing quote; blanks right after the equals sign are stepped over. The mask has four
  // stars whatever the length, and "password: secret" stays because it has no equals sign.
  struct Case {
    const char* key;
    const char* text;
    const char* masked;
  } cases[] = {
      {"ProxyPassword", "x y z", "****"},
      {"db_PASSWORD_file", "", "****"},
      {"", "-Xms2m -Dpassword=secret -Dhost=h", "-Xms2m -Dpassword=**** -Dhost=h"},
      {"WmiDelegateParameters", "-DPassWord=secret", "-DPassWord=****"},
      {"", "password=", "password=****"},
      {"", "password=\"two words\" next", "password=\"****\" next"},
      {"", "password=\"unterminated secret", "password=\"****"},
      {"", "password= secret next", "password= **** next"},
      {"", "password=\t secret", "password=\t ****"},
      {"", "<value>password=secret</value>", "<value>password=****</value>"},
      {"", "a password=one\tpassword=two\r\nb", "a password=****\tpassword=****\r\nb"},
      {"", "no secret here", "no secret here"},
      {"", "password: secret", "password: secret"},
  };
  for (const Case& c : cases) {
    const std::string masked = maskPasswords(c.key, c.text);
    EXPECT_EQ(c.masked, masked) << c.text;
    for (const char* secret : {"secret", "two words", "one", "two"}) {
      if (std::string(c.masked).find(secret) == std::string::npos) {
        EXPECT_EQ(std::string::npos, masked.find(secret)) << c.text;
      }
    }
  }
}

TEST(ConfigurationFileAccessTest, DumpMasksPasswordsAndKeepsStoredValues) {
  ConfigurationFileAccess store(dataFile("config_store.xml"));
  {
    // The dump is one message that appears at level 5 and not at 4. Each block keeps its logger to
    // itself, so the second dump cannot reach the first log.
    RecordingLogger log(5);
    ScopedLogger installed(&log);
    store.dumpToLog();
    ASSERT_EQ(1u, log.size());
    const std::string text = messageOf(log.lines()[0]);
    EXPECT_EQ(0u, text.find("Configuration keys / values\n"));
    EXPECT_NE(std::string::npos, text.find("Key ProxyPassword, Value ****\n"));
    EXPECT_NE(std::string::npos,
              text.find("Key WmiDelegateParameters, Value -Xms2m -Dpassword=**** -Dhost=h\n"));
    EXPECT_NE(std::string::npos,
              text.find("Key Server, Value 10.0.0.1\nKey Server, Value 10.0.0.2\n"));
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    EXPECT_EQ(std::string::npos, text.find("secret"));
  }
  {
    RecordingLogger log(4);
    ScopedLogger installed(&log);
    store.dumpToLog();
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ("hunter2", store.getString("ProxyPassword"));
  EXPECT_EQ("-Xms2m -Dpassword=secret -Dhost=h", store.getString("WmiDelegateParameters"));
}

TEST(ConfigurationFileAccessTest, SavedDocumentLoadsBackWithTheSameEntries) {
  TempDir dir;
  TiXmlDocument document;
  ASSERT_TRUE(loadXmlDocument(dataFile("config_store.xml"), document));
  TiXmlElement* value = document.FirstChildElement("quorvanta_agentd_config")
                            ->FirstChildElement("GeneralProperties")
                            ->FirstChildElement("prop")
                            ->FirstChildElement("value");
  value->Clear();
  // The new text has characters that must be escaped in the file. LinkEndChild takes ownership of
  // the node, so it is not deleted here.
  value->LinkEndChild(new TiXmlText("a < b & \"c\""));

  ASSERT_TRUE(saveXmlDocument(document, dir.file("saved.xml")));
  ConfigurationFileAccess original(dataFile("config_store.xml"));
  // Without this step original would still have 9000 for ListenPort and differ from the reloaded
  // store.
  original.parseXml(document);
  ConfigurationFileAccess reloaded(dir.file("saved.xml"));
  ASSERT_TRUE(reloaded.isLoaded());
  EXPECT_EQ(original.getProperties(), reloaded.getProperties());
  EXPECT_EQ("a < b & \"c\"", reloaded.getString("ListenPort"));
}

TEST(ConfigurationFileAccessTest, DocumentThatWouldNotReadBackIsNotSaved) {
  TempDir dir;
  writeFile(dir.file("agent.xml"), "<quorvanta_agentd_config/>");
  TiXmlDocument document;
  ASSERT_TRUE(loadXmlDocument(dataFile("config_store.xml"), document));  // declared UTF-8
  TiXmlElement* value = document.FirstChildElement("quorvanta_agentd_config")
                            ->FirstChildElement("GeneralProperties")
                            ->FirstChildElement("prop")
                            ->FirstChildElement("value");
  value->Clear();
  value->LinkEndChild(new TiXmlText("8\xF3"));  // a lead byte that would swallow "</v"
  EXPECT_FALSE(saveXmlDocument(document, dir.file("agent.xml")));
  EXPECT_EQ("<quorvanta_agentd_config/>", readFile(dir.file("agent.xml")));

  // A declaration attribute is printed as it is: this one would hand the
  // file another document element.
  TiXmlDocument declared;
  // The quote after the 1 closes the version attribute early, so what follows would be read as an
  // element named other standing before the real root.
  declared.LinkEndChild(new TiXmlDeclaration("1\" ?><other/><!-- x -->", "", ""));
  declared.LinkEndChild(new TiXmlElement("quorvanta_agentd_config"));
  EXPECT_FALSE(saveXmlDocument(declared, dir.file("agent.xml")));
  EXPECT_EQ("<quorvanta_agentd_config/>", readFile(dir.file("agent.xml")));
}

TEST(ConfigurationFileAccessTest, SaveIntoADirectoryFailsAndKeepsIt) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("agent.xml"));
  writeFile(dir.file("agent.xml/inside"), "kept");
  TiXmlDocument document;
  ASSERT_TRUE(loadXmlDocument(dataFile("config_store.xml"), document));
  EXPECT_FALSE(saveXmlDocument(document, dir.file("agent.xml")));
  EXPECT_EQ("kept", readFile(dir.file("agent.xml/inside")));
  EXPECT_EQ(1u, dir.list().size());
}

TEST(ConfigurationFileAccessTest, ReadsGlobalProperties) {
  struct Case {
    const char* content;
    bool result;
    std::vector<std::string> cloudIp;
    std::vector<std::string> ports;
  } cases[] = {
      {"cloud_ip=10.1.1.1\r\nother=1\nedge_services_http_ports=80,443\n", true,
       {"10.1.1.1"}, {"80,443"}},
      {"cloud_ip=10.1.1.1\n", false, {"10.1.1.1"}, {}},
      {"cloud_ip edge_services_http_ports=x\n", false, {"x"}, {}},
      {"==cloud_ip==1.2.3.4=\ncloud_ip\nedge_services_http_ports=8080", true,
       {"1.2.3.4", ""}, {"8080"}},
      {"", false, {}, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("global.properties"), c.content);
    ConfigurationFileAccess fresh("/nonexistent.xml");
    fresh.setValue("GlobalPropertiesFile", dir.file("global.properties"), true);
    EXPECT_EQ(c.result, fresh.readGlobalProperties()) << c.content;
    EXPECT_EQ(c.cloudIp, valuesOf(fresh, "cloud_ip")) << c.content;
    EXPECT_EQ(c.ports, valuesOf(fresh, "edge_services_http_ports")) << c.content;
  }
}

// Missing files, directories and devices (which would never end) alike.
TEST_F(EmptyStore, GlobalPropertiesAndEditionFilesThatCannotBeOpened) {
  TempDir dir;
  RecordingLogger log(2);
  ScopedLogger installed(&log);
  const std::pair<std::string, std::string> files[] = {
      {dir.file("missing.properties"), dir.path()}, {"/dev/zero", "/dev/zero"}};
  for (const auto& f : files) {
    store_.setValue("GlobalPropertiesFile", f.first, true);
    store_.setValue("QVEditionFile", f.second, true);
    EXPECT_FALSE(store_.readGlobalProperties()) << f.first;
    EXPECT_FALSE(store_.readEdition()) << f.second;
  }
  // Two rounds with two failing reads each log one message per read. The two entries left are the
  // file names, replaced on the second round, so nothing was read and stored.
  EXPECT_EQ(4u, log.size());
  EXPECT_EQ(2u, store_.getProperties().size());
}

TEST(ConfigurationFileAccessTest, ReadsTheEditionFromTheFirstLine) {
  // Exactly the longest edition that is kept. One case ends right at the limit and another runs
  // past it, and both must give the same 2063 characters.
  const std::string longest(2063, 'e');
  // An empty first line is a valid, empty edition, with true and one stored text; an empty file
  // has no line, gives false and stores nothing.
  struct Case {
    std::string content;
    bool result;
    std::vector<std::string> edition;
  } cases[] = {
      {"Enterprise\r\nsecond line\n", true, {"Enterprise"}},
      {"\nEnterprise\n", true, {""}},
      {"Standard", true, {"Standard"}},
      {"", false, {}},
      {longest + "\r\nnext\n", true, {longest}},
      {longest + "tail beyond the limit\n", true, {longest}},  // at most 2063 characters
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("QVEDITION"), c.content);
    ConfigurationFileAccess fresh("/nonexistent.xml");
    fresh.setValue("QVEditionFile", dir.file("QVEDITION"), true);
    EXPECT_EQ(c.result, fresh.readEdition()) << c.content;
    EXPECT_EQ(c.edition, valuesOf(fresh, "QVEdition")) << c.content;
  }
}

TEST(ConfigurationFileAccessTest, ReadersSeeEitherTheOldOrTheNewEntries) {
  ConfigurationFileAccess store("/nonexistent.xml");
  // Within each document A and B have the same value, so a snapshot where they differ has entries
  // from both.
  const TiXmlDocument first = parsed(
      "<quorvanta_agentd_config><GeneralProperties>"
      "<prop><key>A</key><value>1</value></prop><prop><key>B</key><value>1</value></prop>"
      "</GeneralProperties></quorvanta_agentd_config>");
  const TiXmlDocument second = parsed(
      "<quorvanta_agentd_config><GeneralProperties>"
      "<prop><key>A</key><value>2</value></prop><prop><key>B</key><value>2</value></prop>"
      "</GeneralProperties></quorvanta_agentd_config>");
  // The store must have entries before the reader starts, which dereferences find() without
  // comparing it with end().
  store.parseXml(first);

  std::atomic<bool> done(false);
  std::atomic<int> mixed(0);
  std::thread reader([&] {
    while (!done) {
      ConfigurationFileAccess::PropertyMap snapshot = store.getProperties();
      if (snapshot.find("A")->second != snapshot.find("B")->second) ++mixed;
      store.getStringOrDefault("A", "x");
    }
  });
  // Starting with second, as i = 0 is even, makes each of the 2000 calls change what the store
  // holds.
  for (int i = 0; i < 2000; ++i) store.parseXml(i % 2 ? first : second);
  // The reader loops until this is set, so join() before it would never return.
  done = true;
  reader.join();
  EXPECT_EQ(0, mixed.load());
}

}  // namespace
}  // namespace quorvanta
